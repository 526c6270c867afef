/*
 * Builds a transport stream in memory, appending packets to one buffer. Tables go through Section,
 * one packet each, while Pes cuts its data over as many packets as needed. Both take the first
 * four bytes from Header, which also moves the PID's continuity counter on, so headers must be
 * requested in the order their packets are appended. WriteTransportStream runs one writer over a
 * list of pictures.
 */
#include "tests/support/ts_writer.h"

#include <algorithm>

#include "tests/support/ps_writer.h"

namespace jqtest {

namespace {

constexpr u8 kSync = 0x47;
constexpr u8 kPayloadOnly = 1;
constexpr u8 kAdaptationOnly = 2;
constexpr u8 kAdaptationAndPayload = 3;

void Put32(std::vector<u8>* out, u32 v) {
  PutBe16(out, v >> 16);
  PutBe16(out, v);
}

// The MPEG-2 CRC-32 of sections (polynomial 0x04C11DB7, not reflected).
u32 SectionCrc(const std::vector<u8>& bytes) {
  // Starts from all ones, takes each byte top bit first and ends without a final inversion.
  u32 crc = 0xFFFFFFFFu;
  for (u8 b : bytes) {
    crc ^= static_cast<u32>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) != 0 ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

}  // namespace

std::vector<u8> TsWriter::Header(u16 pid, bool payloadStart, u8 adaptationControl) {
  // A new PID starts at 0. Only the low four bits reach the header, so the byte's wrap from 255 to
  // 0 still reads as 15 followed by 0.
  u8& counter = counters_[pid];
  std::vector<u8> h = {kSync, static_cast<u8>((payloadStart ? 0x40 : 0) | (pid >> 8 & 0x1F)),
                       static_cast<u8>(pid), static_cast<u8>(adaptationControl << 4 | (counter & 0x0F))};
  if (adaptationControl & kPayloadOnly) counter = static_cast<u8>(counter + 1);
  return h;
}

TsWriter& TsWriter::Section(u16 pid, const std::vector<u8>& section) {
  std::vector<u8> p = Header(pid, true, kPayloadOnly);
  p.push_back(0);  // pointer_field
  p.insert(p.end(), section.begin(), section.end());
  // Resizing would also cut, so a section may have at most 188 - 4 - 1 = 183 bytes.
  p.resize(kPacketSize, 0xFF);
  return Packet(p);
}

// ISO/IEC 13818-1 Table 2-30.
TsWriter& TsWriter::Pat(u16 pmtPid, u16 programNumber) {
  std::vector<u8> s = {0x00};
  // The 13 counts what follows the length field: 5 bytes before the program entry, 4 of entry and
  // 4 of CRC.
  PutBe16(&s, 0xB000 | 13);  // section_syntax_indicator, section_length
  PutBe16(&s, 1);            // transport_stream_id
  s.insert(s.end(), {0xC1, 0x00, 0x00});
  PutBe16(&s, programNumber);
  PutBe16(&s, 0xE000 | pmtPid);
  Put32(&s, SectionCrc(s));
  return Section(0, s);
}

// ISO/IEC 13818-1 Table 2-33; the first stream carries the PCR.
TsWriter& TsWriter::Pmt(const std::vector<TsStreamEntry>& streams, u16 pmtPid) {
  std::vector<u8> s = {0x02};
  // Two streams give 13 + 10 = 23, CRC included.
  PutBe16(&s, 0xB000 | static_cast<u32>(13 + 5 * streams.size()));
  PutBe16(&s, 1);  // program_number
  s.insert(s.end(), {0xC1, 0x00, 0x00});
  PutBe16(&s, 0xE000 | (streams.empty() ? 0x1FFF : streams[0].pid));
  PutBe16(&s, 0xF000);  // program_info_length 0
  for (const TsStreamEntry& e : streams) {
    s.push_back(e.streamType);
    PutBe16(&s, 0xE000 | e.pid);
    PutBe16(&s, 0xF000);  // ES_info_length 0
  }
  Put32(&s, SectionCrc(s));
  return Section(pmtPid, s);
}

TsWriter& TsWriter::Pes(u16 pid, u8 streamId, const std::vector<u8>& payload, std::optional<u32> pts) {
  // Video PES leave PES_packet_length 0 (unbounded), as transport streams may.
  const u32 length = PesPacketLength(payload, pts.has_value());
  // Other stream ids get 0 too once the length no longer fits 16 bits.
  const std::vector<u8> pes =
      BuildPes(streamId, streamId >= 0xE0 || length > 0xFFFF ? 0 : static_cast<u16>(length), payload, pts);
  for (size_t at = 0; at < pes.size();) {
    const size_t room = kPacketSize - 4;
    const size_t n = std::min(room, pes.size() - at);
    std::vector<u8> p;
    if (n == room) {
      p = Header(pid, at == 0, kPayloadOnly);
    } else {
      // The last piece: an adaptation field of stuffing fills the packet.
      p = Header(pid, at == 0, kAdaptationAndPayload);
      // The length byte does not count itself: with 32 bytes left, field is 184 - 32 - 1 = 151,
      // one flags byte and 150 of stuffing. With 183 left it is 0 and the length byte alone fills
      // the gap.
      const size_t field = room - n - 1;
      p.push_back(static_cast<u8>(field));
      if (field > 0) {
        p.push_back(0x00);  // no flags
        p.insert(p.end(), field - 1, 0xFF);
      }
    }
    p.insert(p.end(), pes.begin() + static_cast<std::ptrdiff_t>(at),
             pes.begin() + static_cast<std::ptrdiff_t>(at + n));
    Packet(p);
    at += n;
  }
  return *this;
}

TsWriter& TsWriter::AdaptationOnly(u16 pid) {
  std::vector<u8> p = Header(pid, false, kAdaptationOnly);
  p.push_back(183);
  p.push_back(0x00);
  p.resize(kPacketSize, 0xFF);
  return Packet(p);
}

TsWriter& TsWriter::Packet(const std::vector<u8>& packet) { return Raw(packet); }

TsWriter& TsWriter::Raw(const std::vector<u8>& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<u8> WriteTransportStream(const TsStreamSpec& spec) {
  TsWriter w;
  const std::vector<TsStreamEntry> streams = {{spec.videoType, kTsVideoPid}, {spec.audioType, kTsAudioPid}};
  u32 pts = spec.firstPts;
  for (size_t k = 0; k < spec.pictures.size(); ++k) {
    // Picture 0 gets tables too; tablesEvery 0 writes none, and testing it first avoids a modulo
    // by zero.
    if (spec.tablesEvery != 0 && k % spec.tablesEvery == 0) w.Pat().Pmt(streams);
    const std::optional<u32> stamp = spec.ptsStep != 0 ? std::optional<u32>(pts) : std::nullopt;
    w.Pes(kTsVideoPid, 0xE0, spec.pictures[k], stamp);
    // Audio blocks beyond the last picture are not written.
    if (k < spec.audio.size()) w.Pes(kTsAudioPid, 0xC0, spec.audio[k]);
    pts += spec.ptsStep;
  }
  return w.Take();
}

}  // namespace jqtest
