#include "tools/grab/posix/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorlen1 {

bool OpenMissingStandardFds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one: the lower
    // ones are open by now. Opened the other way round, it still refuses what
    // the closed one refused (EBADF): output asked for on a closed stdout is an
    // error as before, not thrown away.
    const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got == -1) return false;
    if (got != fd) {  // cannot happen; never leave a stray descriptor
      ::close(got);
      return false;
    }
  }
  return true;
}

}  // namespace quorlen1
