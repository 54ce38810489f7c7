/* A test-only stand-in for someone else writing in the same folder, who wins
 * the race between the moment a program picks a file name and the moment it
 * creates the file. Preloaded into quorlen1-grab: while Q1_PLANT_AT=SUFFIX and
 * Q1_PLANT_TO=PATH are set, the first open that may create a file whose name
 * ends with SUFFIX first plants a symbolic link to PATH under that name, then
 * goes on as asked. Unset, every call goes to the system as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef FILE* (*FopenFn)(const char*, const char*);

static int planted;

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void MaybePlant(const char* path, int creating) {
  const char* at = getenv("Q1_PLANT_AT");
  const char* to = getenv("Q1_PLANT_TO");
  if (planted || !creating || at == NULL || to == NULL || path == NULL) return;
  const size_t n = strlen(path), k = strlen(at);
  if (n < k || strcmp(path + n - k, at) != 0) return;
  planted = 1;
  if (symlink(to, path) != 0) _exit(97); /* the test would prove nothing */
}

static int CreatingFlags(int flags) { return (flags & O_CREAT) != 0; }

static int CreatingMode(const char* mode) { return mode != NULL && (mode[0] == 'w' || mode[0] == 'a'); }

static int Open(const char* name, const char* path, int flags, mode_t mode) {
  MaybePlant(path, CreatingFlags(flags));
  OpenFn real;
  void* sym = Next(name);
  memcpy(&real, &sym, sizeof real);
  return real(path, flags, mode);
}

static int OpenAt(const char* name, int dir, const char* path, int flags, mode_t mode) {
  MaybePlant(path, CreatingFlags(flags));
  OpenAtFn real;
  void* sym = Next(name);
  memcpy(&real, &sym, sizeof real);
  return real(dir, path, flags, mode);
}

static FILE* Fopen(const char* name, const char* path, const char* mode) {
  MaybePlant(path, CreatingMode(mode));
  FopenFn real;
  void* sym = Next(name);
  memcpy(&real, &sym, sizeof real);
  return real(path, mode);
}

static mode_t ModeArg(int flags, va_list ap) {
  const int needsMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return needsMode ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return Open("open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenAt("openat64", dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) { return Fopen("fopen", path, mode); }

FILE* fopen64(const char* path, const char* mode) { return Fopen("fopen64", path, mode); }
