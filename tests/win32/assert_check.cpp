// Shows the layer's debug assertion report once and says whether the program
// went on after it was dismissed. Built with checks on whatever the build type.
#include <cstdio>

#include "platform/win32/ui/classlib.h"

int wmain() {
  ASSERT(1 + 1 == 3);
  std::printf("went-on=1\n");
  return 0;
}
