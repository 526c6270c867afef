// Writer of MPEG-2 transport streams (ISO/IEC 13818-1 2.4) for tests, fuzz seeds
// and benchmarks: PAT, PMT, PES packets split into 188-byte packets (the last
// one filled by adaptation-field stuffing), adaptation-only packets and stray
// bytes between packets. Continuity counters are kept per PID.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

constexpr u16 kTsPmtPid = 0x1000;
constexpr u16 kTsVideoPid = 0x100;
constexpr u16 kTsAudioPid = 0x101;
constexpr u8 kTsTypeMPEG4 = 0x10;
constexpr u8 kTsTypeH264 = 0x1B;
constexpr u8 kTsTypeMPEGAudio = 0x03;
constexpr u8 kTsTypeAAC = 0x0F;
constexpr u8 kTsTypeG711 = 0x90;

struct TsStreamEntry {
  u8 streamType;
  u16 pid;
};

class TsWriter {
 public:
  static constexpr size_t kPacketSize = 188;

  TsWriter& Pat(u16 pmtPid = kTsPmtPid, u16 programNumber = 1);
  TsWriter& Pmt(const std::vector<TsStreamEntry>& streams, u16 pmtPid = kTsPmtPid);
  // One PES (video stream ids 0xE0, audio 0xC0) in as many packets as it takes.
  TsWriter& Pes(u16 pid, u8 streamId, const std::vector<u8>& payload, std::optional<u32> pts = std::nullopt);
  // A packet of the given PID holding only an adaptation field (no payload).
  TsWriter& AdaptationOnly(u16 pid);
  // One whole packet as given (it must be 188 bytes; tests damage fields in it).
  TsWriter& Packet(const std::vector<u8>& packet);
  TsWriter& Raw(const std::vector<u8>& bytes);
  size_t Size() const { return out_.size(); }
  std::vector<u8> Take() { return std::move(out_); }

  // A packet header: sync byte, flags and PID, adaptation_field_control, counter.
  std::vector<u8> Header(u16 pid, bool payloadStart, u8 adaptationControl);

 private:
  // A section after a pointer_field, in one packet padded with 0xFF.
  TsWriter& Section(u16 pid, const std::vector<u8>& section);

  std::vector<u8> out_;
  std::map<u16, u8> counters_;
};

// PAT and PMT, then every picture as one PES on kTsVideoPid (and one audio block as
// one PES on kTsAudioPid after each picture while there are any); PAT and PMT again
// every tablesEvery pictures.
struct TsStreamSpec {
  std::vector<std::vector<u8>> pictures;
  std::vector<std::vector<u8>> audio;
  u8 videoType = kTsTypeH264;
  u8 audioType = kTsTypeAAC;
  u32 ptsStep = 3600;  // 0: no PTS
  u32 firstPts = 90000;
  size_t tablesEvery = 25;
};
std::vector<u8> WriteTransportStream(const TsStreamSpec& spec);

}  // namespace jqtest
