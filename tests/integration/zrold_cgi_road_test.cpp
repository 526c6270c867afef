// ZROld and CGI recordings through the loaded module: indexed to OnIndexResult(1, 1),
// every exported entry carrying what the writer put into its frame, and playback
// handing over every frame exactly as stored.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/device_road.h"
#include "tests/integration/module_fixture.h"
#include "tests/support/cgi_writer.h"
#include "tests/support/new_writer.h"
#include "tests/support/zrold_writer.h"

namespace jqtest {
namespace {

constexpr u32 kVideoFrames = 60;

template <typename Builder>
DeviceRecording Take(const std::string& name, Builder& b) {
  DeviceRecording r{name, {}, b.Frames()};
  r.bytes = b.Take();
  return r;
}

std::vector<DeviceRecording> Recordings() {
  std::vector<DeviceRecording> out;
  {
    // Audio only, without a date: the frames are indexed all the same.
    ZroldStreamBuilder b;
    b.AppendFrames(3 * kVideoFrames);
    out.push_back(Take("ZROld audio", b));
  }
  {
    // The opening audio, then New video that the ZROld parser hands over to.
    ZroldStreamBuilder b;
    b.AppendFrames(6);
    NewStreamOptions o;
    o.dataEvery = 10;
    NewStreamBuilder n(o);
    n.AppendVideo(kVideoFrames);
    b.AppendStream(n.Bytes(), n.Frames());
    out.push_back(Take("ZROld handed over to New", b));
  }
  {
    CgiStreamOptions o;
    o.audioCodecIndex = 4;
    o.audioRateIndex = 3;
    CgiStreamBuilder b(o);
    b.AppendVideo(kVideoFrames);
    out.push_back(Take("CGI", b));
  }
  return out;
}

class ZroldCgiRoadTest : public StartedModuleTest {};

TEST_F(ZroldCgiRoadTest, IndexExportAndPlayEveryFrameAsWritten) {
  for (const DeviceRecording& rec : Recordings()) ExpectRoadAsWritten(&module(), dir_, rec);
}

}  // namespace
}  // namespace jqtest
