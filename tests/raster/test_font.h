// The device font, opened once for a suite of raster tests (QUORLEN1_TEST_FONT
// is its path in the build). Base: the fixture to extend (a parameterised one too).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/raster/snapshot_image.h"

namespace quorlen1 {

template <typename Base = ::testing::Test>
class WithTestFont : public Base {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    font_ = RasterFont::Open(QUORLEN1_TEST_FONT, &error).release();
    ASSERT_NE(font_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete font_;
    font_ = nullptr;
  }
  static inline RasterFont* font_ = nullptr;
};

}  // namespace quorlen1
