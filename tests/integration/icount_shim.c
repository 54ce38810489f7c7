/* A test-only stand-in for a UART's error counters on a pseudo-terminal, which
 * keeps none. Preloaded into the line-error tests: while Q1_LINE_ERROR_AFTER=N
 * is set, TIOCGICOUNT succeeds on any fd, and reports one framing error once N
 * bytes have been read from that fd (counted from its last close). Unset, every
 * call goes to the system as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum { kMaxFd = 4096 };
static unsigned long long bytesRead[kMaxFd];

typedef int (*IoctlFn)(int, unsigned long, ...);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef int (*CloseFn)(int);

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

/* Lets the tests see that they run with the shim. */
int q1_icount_shim_loaded(void) { return 1; }

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const char* after = getenv("Q1_LINE_ERROR_AFTER");
  if (request == TIOCGICOUNT && after && fd >= 0 && fd < kMaxFd) {
    struct serial_icounter_struct* counts = arg;
    memset(counts, 0, sizeof *counts);
    if (bytesRead[fd] >= strtoull(after, NULL, 10)) counts->frame = 1;
    return 0;
  }
  IoctlFn real;
  void* sym = Next("ioctl");
  memcpy(&real, &sym, sizeof real);
  return real(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t n) {
  ReadFn real;
  void* sym = Next("read");
  memcpy(&real, &sym, sizeof real);
  const ssize_t k = real(fd, buf, n);
  if (k > 0 && fd >= 0 && fd < kMaxFd) bytesRead[fd] += (unsigned long long)k;
  return k;
}

int close(int fd) {
  CloseFn real;
  void* sym = Next("close");
  memcpy(&real, &sym, sizeof real);
  if (fd >= 0 && fd < kMaxFd) bytesRead[fd] = 0;
  return real(fd);
}
