// Writer of MPEG-2 program streams (ISO/IEC 13818-1 2.5) for tests, fuzz seeds
// and benchmarks: pack headers, a system header, a program stream map with
// chosen stream types, PES packets with a PTS, and pictures split over several
// PES packets. Every length field is written true unless a test overrides it.
#pragma once

#include <optional>
#include <vector>

#include "base/jq_types.h"

namespace jqtest {

constexpr u8 kPsVideoId = 0xE0;
constexpr u8 kPsAudioId = 0xC0;
constexpr u8 kPsTypeMPEG4 = 0x10;
constexpr u8 kPsTypeH264 = 0x1B;
constexpr u8 kPsTypeSVAC = 0x80;
constexpr u8 kPsTypeMPEGAudio = 0x03;
constexpr u8 kPsTypeG711 = 0x90;

struct PsMapEntry {
  u8 streamType;
  u8 streamId;
};

// Big-endian 16 bits.
void PutBe16(std::vector<u8>* out, u32 v);
// One PES packet (ISO/IEC 13818-1 2.4.3.6), as program and transport streams carry it:
// start code, PES_packet_length as given, '10' flags, a PTS when given, the payload.
std::vector<u8> BuildPes(u8 streamId, u16 packetLength, const std::vector<u8>& payload,
                         std::optional<u32> pts);
// The PES_packet_length that covers the header and payload BuildPes writes.
u32 PesPacketLength(const std::vector<u8>& payload, bool pts);

class PsWriter {
 public:
  // A 14-byte MPEG-2 pack header with the given system clock (90 kHz units).
  PsWriter& PackHeader(u64 scr90k = 0);
  PsWriter& SystemHeader();
  // A program stream map listing entries, without descriptors.
  PsWriter& Psm(const std::vector<PsMapEntry>& entries);
  // One PES packet; pts in 90 kHz units (none: no PTS). lengthOverride replaces
  // PES_packet_length (0 means "unbounded", as video PES may say).
  PsWriter& Pes(u8 streamId, const std::vector<u8>& payload, std::optional<u32> pts = std::nullopt,
                std::optional<u16> lengthOverride = std::nullopt);
  PsWriter& Padding(u16 bytes);
  PsWriter& Raw(const std::vector<u8>& bytes);
  size_t Size() const { return out_.size(); }
  std::vector<u8> Take() { return std::move(out_); }

 private:
  std::vector<u8> out_;
};

// A program stream of pictures and audio blocks, each picture in PES packets of at
// most pesBytes payload bytes, one pack per picture (the first with a system header
// and, unless omitted, the map), audio PES between the pictures.
struct PsStreamSpec {
  std::vector<std::vector<u8>> pictures;
  std::vector<std::vector<u8>> audio;  // one block after each picture, while there are any
  std::optional<std::vector<PsMapEntry>> map =
      std::vector<PsMapEntry>{{kPsTypeH264, kPsVideoId}, {kPsTypeG711, kPsAudioId}};
  size_t pesBytes = 65000;
  u32 ptsStep = 3600;  // 0: no PTS
  u32 firstPts = 90000;
};
std::vector<u8> WriteProgramStream(const PsStreamSpec& spec);

}  // namespace jqtest
