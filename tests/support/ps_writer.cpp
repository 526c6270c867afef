/*
 * Assembles an MPEG-2 program stream byte by byte. PsWriter's methods append to one buffer and
 * return the writer, so calls chain and their order is the order in the stream. BuildPes stands
 * apart and returns a packet of its own, which Pes appends through Raw. WriteProgramStream drives
 * the writer picture by picture with one running clock, then takes the buffer out.
 */
#include "tests/support/ps_writer.h"

#include <algorithm>

namespace jqtest {

namespace {

void StartCode(std::vector<u8>* out, u8 id) { out->insert(out->end(), {0x00, 0x00, 0x01, id}); }

// ISO/IEC 13818-1 Table 2-21: '0010' PTS[32..30] 1 PTS[29..15] 1 PTS[14..0] 1.
void PutPts(std::vector<u8>* out, u64 pts) {
  // The 33 bits are spread over five bytes with a 1 marker after each group: 90000 becomes 21 00
  // 05 BF 21.
  out->push_back(static_cast<u8>(0x20 | (pts >> 29 & 0x0E) | 1));
  PutBe16(out, static_cast<u32>((pts >> 14 & 0xFFFE) | 1));
  PutBe16(out, static_cast<u32>((pts << 1 & 0xFFFE) | 1));
}

}  // namespace

void PutBe16(std::vector<u8>* out, u32 v) {
  out->push_back(static_cast<u8>(v >> 8));
  out->push_back(static_cast<u8>(v));
}

u32 PesPacketLength(const std::vector<u8>& payload, bool pts) {
  // Counts what follows the length field: two flag bytes, the header length byte, five PTS bytes
  // if present, then the payload. 100 bytes with a PTS give 108.
  return static_cast<u32>(3 + (pts ? 5 : 0) + payload.size());
}

// ISO/IEC 13818-1 Table 2-21: '10' flags, PTS only.
std::vector<u8> BuildPes(u8 streamId, u16 packetLength, const std::vector<u8>& payload,
                         std::optional<u32> pts) {
  std::vector<u8> pes = {0x00, 0x00, 0x01, streamId};
  PutBe16(&pes, packetLength);
  pes.push_back(0x80);
  pes.push_back(pts ? 0x80 : 0x00);
  pes.push_back(pts ? 5 : 0);
  if (pts) PutPts(&pes, *pts);
  pes.insert(pes.end(), payload.begin(), payload.end());
  return pes;
}

// ISO/IEC 13818-1 Table 2-33.
PsWriter& PsWriter::PackHeader(u64 scr) {
  StartCode(&out_, 0xBA);
  // 0x44 holds the '01' prefix and the first marker bit; the clock bits are packed around it and
  // later markers. 90000 gives 44 00 16 FC 84 01 for the six SCR bytes.
  out_.push_back(static_cast<u8>(0x44 | (scr >> 27 & 0x38) | (scr >> 28 & 0x03)));
  out_.push_back(static_cast<u8>(scr >> 20));
  out_.push_back(static_cast<u8>((scr >> 12 & 0xF8) | 0x04 | (scr >> 13 & 0x03)));
  out_.push_back(static_cast<u8>(scr >> 5));
  out_.push_back(static_cast<u8>((scr << 3 & 0xF8) | 0x04));  // SCR extension 0
  out_.push_back(0x01);
  out_.insert(out_.end(), {0x01, 0x89, 0xC3});  // program_mux_rate, markers
  out_.push_back(0xF8);                         // reserved, pack_stuffing_length 0
  return *this;
}

// ISO/IEC 13818-1 Table 2-34: one video and one audio stream bound.
PsWriter& PsWriter::SystemHeader() {
  StartCode(&out_, 0xBB);
  // The two six-byte rows below; a third stream would need three more.
  PutBe16(&out_, 12);
  out_.insert(out_.end(), {0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF});
  out_.insert(out_.end(), {kPsVideoId, 0xE0, 0xE8, kPsAudioId, 0xC0, 0x20});
  return *this;
}

// ISO/IEC 13818-1 Table 2-35, with a CRC field of zeros (it is not checked here).
PsWriter& PsWriter::Psm(const std::vector<PsMapEntry>& entries) {
  const u32 esMapLength = static_cast<u32>(4 * entries.size());
  StartCode(&out_, 0xBC);
  // Six fixed bytes follow this field, then four per entry and the four CRC bytes: two entries
  // give 6 + 8 + 4 = 18.
  PutBe16(&out_, 6 + esMapLength + 4);  // program_stream_map_length
  out_.push_back(0x80);                 // current_next_indicator, version 0
  out_.push_back(0x01);                 // marker
  PutBe16(&out_, 0);                    // program_stream_info_length
  PutBe16(&out_, esMapLength);
  for (const PsMapEntry& e : entries) {
    out_.push_back(e.streamType);
    out_.push_back(e.streamId);
    PutBe16(&out_, 0);  // elementary_stream_info_length
  }
  out_.insert(out_.end(), {0, 0, 0, 0});
  return *this;
}

PsWriter& PsWriter::Pes(u8 streamId, const std::vector<u8>& payload, std::optional<u32> pts,
                        std::optional<u16> lengthOverride) {
  // An override of 0 counts, since the test is for presence, not value. The computed length must
  // fit 16 bits, which allows at most 65527 payload bytes with a PTS.
  const u32 length = lengthOverride ? *lengthOverride : PesPacketLength(payload, pts.has_value());
  return Raw(BuildPes(streamId, static_cast<u16>(length), payload, pts));
}

PsWriter& PsWriter::Padding(u16 bytes) {
  StartCode(&out_, 0xBE);
  // The length counts just the 0xFF bytes, so the packet takes bytes + 6.
  PutBe16(&out_, bytes);
  out_.insert(out_.end(), bytes, 0xFF);
  return *this;
}

PsWriter& PsWriter::Raw(const std::vector<u8>& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<u8> WriteProgramStream(const PsStreamSpec& spec) {
  PsWriter w;
  u32 pts = spec.firstPts;
  for (size_t k = 0; k < spec.pictures.size(); ++k) {
    w.PackHeader(pts);
    if (k == 0) {
      w.SystemHeader();
      if (spec.map) w.Psm(*spec.map);
    }
    const std::vector<u8>& picture = spec.pictures[k];
    // at == 0 lets an empty picture still get one PES packet, without payload. pesBytes must be
    // above 0 for the loop to advance. With 65000, a picture of 150000 bytes splits into 65000,
    // 65000 and 20000.
    for (size_t at = 0; at < picture.size() || at == 0; at += spec.pesBytes) {
      const size_t n = std::min(spec.pesBytes, picture.size() - at);
      const std::vector<u8> piece(picture.begin() + static_cast<std::ptrdiff_t>(at),
                                  picture.begin() + static_cast<std::ptrdiff_t>(at + n));
      std::optional<u32> stamp;
      // Only the packet that starts a picture is stamped; its continuations carry no PTS.
      if (at == 0 && spec.ptsStep != 0) stamp = pts;
      w.Pes(kPsVideoId, piece, stamp);
      if (picture.empty()) break;
    }
    // Audio shares its picture's time stamp. Blocks beyond the number of pictures are not written.
    if (k < spec.audio.size())
      w.Pes(kPsAudioId, spec.audio[k], spec.ptsStep != 0 ? std::optional<u32>(pts) : std::nullopt);
    // With the defaults, pictures are stamped 90000, 93600, 97200. A step of 0 leaves every pack
    // header at firstPts.
    pts += spec.ptsStep;
  }
  return w.Take();
}

}  // namespace jqtest
