// Paints the sample screen in both geometries to PNG files, for looking at:
//   q1_render_sample OUT_DIR [SCALE]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/raster/snapshot_image.h"
#include "tests/raster/sample_screen.h"

// Stops at the first picture that fails, returning 1, so a failure in mode 16 means mode 32 is not
// tried; a missing OUT_DIR returns 2.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [SCALE]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Text that is not a number becomes 0, not the default 1.
  const int scale = argc > 2 ? std::atoi(argv[2]) : 1;
  const std::string font = quorlen1::FindDeviceFont();
  for (int mode : {16, 32}) {
    const std::string path = dir + "/sample" + std::to_string(mode) + ".png";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::string error;
    // The null test short-circuits, so the writer runs only with an open stream.
    const bool ok = out != nullptr &&
                    quorlen1::WriteSnapshotPng(quorlen1::sample::Screen(mode), font, scale, out, &error);
    // Closed before the result is checked, so the failure return leaks no stream.
    if (out != nullptr) std::fclose(out);
    if (!ok) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
