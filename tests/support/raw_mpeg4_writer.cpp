/*
 * Builds MPEG-4 test streams in memory and keeps a list of where each appended piece lies. Each
 * Append call shapes its bytes and hands them to Add, which notes the current end of the buffer
 * before extending it, so list and buffer follow the order of the calls. Mpeg4SamplePackets cuts a
 * sample file at its packet list, and AppendSample runs those packets through AppendVideo, with
 * audio between them if asked.
 */
#include "tests/support/raw_mpeg4_writer.h"

#include <stdexcept>

#include "tests/support/h264_sample.h"
#include "tests/support/probe_packets.h"

namespace jqtest {

namespace {

// Filler that never holds two zero bytes in a row, so it forms no start code.
u8 Filler(size_t i) { return static_cast<u8>(0x11 + i % 0xE0); }

}  // namespace

std::vector<Mpeg4Packet> Mpeg4SamplePackets(const std::string& name) {
  const std::vector<u8> stream = ReadWholeFile(TestDataPath("mpeg4/" + name + ".m4v"));
  std::vector<Mpeg4Packet> out;
  for (const ProbePacket& p : ReadProbePackets(TestDataPath("mpeg4/" + name + ".packets.csv"))) {
    // The size is compared with what is left after pos, not added to pos, so a huge value cannot
    // wrap round the check. In a 100-byte stream, pos 90 with size 11 fails because 11 > 10.
    if (p.pos > stream.size() || p.size > stream.size() - p.pos)
      throw std::runtime_error("packet past the sample");
    const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(p.pos);
    out.push_back({std::vector<u8>(begin, begin + static_cast<std::ptrdiff_t>(p.size)), p.pos, p.key});
  }
  if (out.empty()) throw std::runtime_error("no packets for sample " + name);
  return out;
}

std::vector<u8> StartCode(u32 code) {
  return {static_cast<u8>(code >> 24), static_cast<u8>(code >> 16), static_cast<u8>(code >> 8),
          static_cast<u8>(code)};
}

std::vector<u8> HandMadeVop(VopType type, size_t size) {
  std::vector<u8> vop = StartCode(kMpeg4CodeVop);
  // kP gives 1 << 6 | 0x15 = 0x55. This fifth byte is pushed whatever size says, so a smaller size
  // still yields five bytes.
  vop.push_back(static_cast<u8>(static_cast<u8>(type) << 6 | 0x15));
  while (vop.size() < size) vop.push_back(Filler(vop.size()));
  return vop;
}

void RawMpeg4Builder::Add(RawMpeg4Frame::Kind kind, const std::vector<u8>& bytes, size_t header, bool key) {
  RawMpeg4Frame f;
  f.kind = kind;
  f.offset = bytes_.size();
  f.length = bytes.size();
  // An absolute position: a frame at 100 with an 8-byte header has its payload at 108.
  f.payloadOffset = f.offset + header;
  f.key = key;
  frames_.push_back(f);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void RawMpeg4Builder::AppendVideo(const std::vector<u8>& unit) {
  bool key = false;
  if (unit.size() >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1) {
    // A unit that begins with a group code (0xB3) or directly with a VOP (0xB6) is not marked as
    // key.
    key = unit[3] == 0xB0 || unit[3] == 0x00 || unit[3] == 0x01;
  }
  Add(RawMpeg4Frame::kVideo, unit, 0, key);
}

void RawMpeg4Builder::AppendAudio(u8 codec, u8 rateIndex, const std::vector<u8>& payload, int lengthField) {
  // An override is written even when it disagrees with the payload that follows. Only 16 bits are
  // kept, so 65537 is written as 1.
  const u16 length = static_cast<u16>(lengthField >= 0 ? lengthField : static_cast<int>(payload.size()));
  std::vector<u8> frame = StartCode(kMpeg4CodeAudio);
  frame.push_back(codec);                    // audio codec
  frame.push_back(rateIndex);                // index into the rate table
  frame.push_back(static_cast<u8>(length));  // payload length, little-endian
  frame.push_back(static_cast<u8>(length >> 8));
  while (frame.size() < audioHeader_) frame.push_back(0xA5);  // not read
  frame.insert(frame.end(), payload.begin(), payload.end());
  Add(RawMpeg4Frame::kAudio, frame, audioHeader_, false);
}

void RawMpeg4Builder::AppendGarbage(size_t n) {
  std::vector<u8> garbage(n);
  for (size_t i = 0; i < n; ++i) garbage[i] = Filler(i * 3);
  Add(RawMpeg4Frame::kGarbage, garbage, 0, false);
}

void RawMpeg4Builder::AppendSample(const std::string& name, size_t audioBytes) {
  const std::vector<SampleFrame>& audio = SampleAudioFrames();
  size_t next = 0;
  for (const Mpeg4Packet& p : Mpeg4SamplePackets(name)) {
    AppendVideo(p.bytes);
    if (audioBytes == 0) continue;
    // Works on a copy, since the next line cuts or pads it to audioBytes; the index wraps, so a
    // few audio frames serve any number of pictures.
    std::vector<u8> payload = audio[next++ % audio.size()].bytes;
    payload.resize(audioBytes, 0xD5);
    AppendAudio(7, 0, payload);  // G.711 A-law, 8000 Hz
  }
}

}  // namespace jqtest
