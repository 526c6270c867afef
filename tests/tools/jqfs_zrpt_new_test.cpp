// jqfs on the ZRPT and New recordings that `gen` writes: info and frames see every
// frame, play delivers them to the end, and export writes a video stream that a
// real decoder reads frame for frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/tools/jqfs_device_checks.h"
#include "tests/tools/jqfs_runner.h"

namespace jqfstest {
namespace {

constexpr DeviceGenCase kFormats[] = {
    {"zrpt", "mpeg4", "video.m4v", 100, 25, 100},  // the MPEG-4 sample has a key frame every 4
    {"new", "h264", "video.h264", 100, 4, 100},    // the H.264 sample one every 25
};

class JqfsZrptNewTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  jqtest::TempDir dir_;
};

TEST_F(JqfsZrptNewTest, GenInfoPlayAndExportEachFormat) {
  for (const DeviceGenCase& f : kFormats) ExpectGenInfoPlayExport(dir_, f);
}

}  // namespace
}  // namespace jqfstest
