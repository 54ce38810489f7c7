// quorlen1-grab on Linux: the command (grab_command.cpp) over the POSIX system.
#include <string>
#include <vector>

#include "tools/grab/posix/grab_system_posix.h"
#include "tools/grab/posix/standard_fds.h"
#include "tools/grab/grab_command.h"

int main(int argc, char** argv) {
  // Before anything opens a file (the system's own pipe included). With one
  // left closed a port could take its place and get our output: not run then.
  if (!quorlen1::OpenMissingStandardFds()) return 1;
  int status = 0;
  int sig = 0;
  {
    quorlen1::PosixGrabSystem system;
    status = quorlen1::grab::RunGrab(std::vector<std::string>(argv + 1, argv + argc), system);
    sig = system.Interruption();
  }  // the demo board stopped
  quorlen1::EndBySignal(sig);
  return status;
}
