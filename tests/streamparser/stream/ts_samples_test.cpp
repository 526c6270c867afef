// Real program and transport streams made by ffmpeg, fed to a stream handle in
// blocks of several sizes: the same records whatever the block size (a golden
// dump), and video records that match ffprobe's video packets one to one in
// count, order, size and key flag, with ffprobe's picture size and rate. The
// rules that part them: the last frame of a transport stream is never delivered,
// and a program stream without a map gives no video.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "streamparser/core/sp_api.h"
#include "tests/support/golden_file.h"
#include "tests/support/h264_sample.h"
#include "tests/support/record_dump.h"

namespace jqtest {
namespace {

struct ProbePacket {
  std::string type;  // "video" or "audio"
  u32 size = 0;
  s64 pos = -1;  // -1 when ffprobe gives none (audio frames split from one PES)
  bool key = false;
};

std::vector<ProbePacket> ReadPackets(const std::string& path) {
  std::ifstream in(path);
  std::vector<ProbePacket> out;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string type, size, pos, flags;
    std::getline(ss, type, ',');
    std::getline(ss, size, ',');
    std::getline(ss, pos, ',');
    std::getline(ss, flags, ',');
    ProbePacket p;
    p.type = type;
    p.size = static_cast<u32>(std::stoul(size));
    p.pos = pos == "N/A" ? -1 : std::stoll(pos);
    p.key = !flags.empty() && flags[0] == 'K';
    out.push_back(p);
  }
  return out;
}

std::map<std::string, std::string> ReadKeyValues(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

u32 Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const u32 num = static_cast<u32>(std::stoul(fraction.substr(0, slash)));
  const u32 den = slash == std::string::npos ? 1 : static_cast<u32>(std::stoul(fraction.substr(slash + 1)));
  return den == 0 ? 0 : num / den;
}

// Every record of a stream handle fed in blocks of chunk bytes, one dump line each.
std::vector<SP_FRAME_INFO> FeedHandle(const std::vector<u8>& bytes, size_t chunk,
                                      std::vector<std::string>* lines) {
  std::vector<SP_FRAME_INFO> out;
  const s32 handle = SP_CreateStream(0);
  EXPECT_NE(handle, 0);
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    const s32 r = SP_InputData(handle, bytes.data() + at, static_cast<u32>(n));
    EXPECT_TRUE(r == SP_OK || r == SP_ERR_NEED_MORE) << "block at " << at << ": " << r;
    SP_FRAME_INFO f;
    while (SP_GetOneFrame(handle, &f) == SP_OK) {
      lines->push_back(DumpRecord(f));
      out.push_back(f);
    }
  }
  SP_Close(handle);
  return out;
}

struct Sample {
  const char* folder;
  const char* name;
  const char* file;
  bool videoExpected;  // false: a program stream without a map
};

constexpr Sample kSamples[] = {
    {"ts", "h264_mp2", "h264_mp2.ts", true},     {"ts", "h264_aac", "h264_aac.ts", true},
    {"ts", "mpeg4", "mpeg4.ts", true},           {"ps", "h264_mp2", "h264_mp2.vob", false},
    {"ps", "mpeg4_mp2", "mpeg4_mp2.mpg", false},
};

constexpr size_t kBlockSizes[] = {188, 4096, 65536, 1 << 20};

TEST(MpegSamples, VideoRecordsMatchFfprobesPackets) {
  for (const Sample& s : kSamples) {
    const std::string base = std::string(s.folder) + "/" + s.name;
    SCOPED_TRACE(base);
    const std::vector<u8> bytes = ReadWholeFile(TestDataPath(std::string(s.folder) + "/" + s.file));
    const std::vector<ProbePacket> packets = ReadPackets(TestDataPath(base + ".packets.csv"));
    const auto info = ReadKeyValues(TestDataPath(base + ".video.txt"));
    ASSERT_FALSE(packets.empty());

    std::vector<std::string> first;
    std::vector<SP_FRAME_INFO> records;
    for (size_t chunk : kBlockSizes) {
      std::vector<std::string> lines;
      std::vector<SP_FRAME_INFO> got = FeedHandle(bytes, chunk, &lines);
      if (first.empty()) {
        first = lines;
        records = got;
        EXPECT_MATCHES_GOLDEN(JoinLines(lines), std::string(s.folder) + "_ffmpeg_" + s.name + ".dump");
      } else {
        EXPECT_EQ(JoinLines(lines), JoinLines(first))
            << "blocks of " << chunk << ": " << DescribeLineDifference(JoinLines(first), JoinLines(lines));
      }
    }

    std::vector<SP_FRAME_INFO> video;
    for (const SP_FRAME_INFO& r : records) {
      EXPECT_EQ(r.frameStatus, 0u);
      if (r.frameType == 1) video.push_back(r);
    }
    if (!s.videoExpected) {
      EXPECT_TRUE(video.empty());
      continue;
    }
    // ffprobe's video packets in file order, less the frame whose PES starts last.
    std::vector<ProbePacket> want;
    const ProbePacket* last = nullptr;
    for (const ProbePacket& p : packets) {
      if (p.type == "video") want.push_back(p);
      if (p.pos >= 0 && (last == nullptr || p.pos > last->pos)) last = &p;
    }
    if (last != nullptr && last->type == "video") want.pop_back();
    ASSERT_EQ(video.size(), want.size());
    const u32 width = static_cast<u32>(std::stoul(info.at("width")));
    const u32 height = static_cast<u32>(std::stoul(info.at("height")));
    const u32 rate = Rate(info.at("r_frame_rate"));
    for (size_t i = 0; i < video.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(video[i].frameLength, want[i].size);
      EXPECT_EQ(video[i].frameSubType == 0, want[i].key);
      EXPECT_EQ(video[i].width, width);
      EXPECT_EQ(video[i].height, height);
      EXPECT_EQ(video[i].frameRate, rate);
    }
  }
}

}  // namespace
}  // namespace jqtest
