/*
 * Renders each delivered frame record as one line of text that tests can compare, with the frame
 * and payload bytes reduced to hashes. RecordCollector is the sink a parser calls: it formats the
 * line during the call, while the bytes are there to hash, then stores the record and its offsets
 * under the same index.
 */
#include "tests/support/record_dump.h"

#include <cinttypes>
#include <cstdio>

namespace jqtest {

u64 Fnv1a64(const u8* data, size_t n) {
  u64 h = 0xCBF29CE484222325ull;
  // Null gives the basis even when n is not zero, so a record with a length but no bytes can still
  // be dumped.
  if (data == nullptr) return h;
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string DumpRecord(const SP_FRAME_INFO& r, const RecordOffsets* offsets) {
  std::string out;
  char buf[640];
  if (offsets != nullptr) {
    std::snprintf(buf, sizeof buf, "fo=%" PRId64 " po=%" PRId64 " ", offsets->frame, offsets->payload);
    out += buf;
  }
  // Where the payload lies in the frame; "-" when either pointer is null.
  std::string rel = "-";
  // A distance instead of two addresses, which would differ from run to run: a payload 24 bytes
  // into its frame prints rel=24.
  if (r.pFrame != nullptr && r.pPayload != nullptr) rel = std::to_string(r.pPayload - r.pFrame);
  const u64 frameHash = Fnv1a64(r.pFrame, r.frameLength);
  const u64 payloadHash = Fnv1a64(r.pPayload, r.payloadLength);
  // The order and spelling of the fields are part of what is compared, so a change here stops
  // every earlier stored dump from matching.
  std::snprintf(
      buf, sizeof buf,
      "fl=%u pl=%u rel=%s t=%u sub=%u enc=%u str=%u %04u-%02u-%02u %02u:%02u:%02u.%03u ts=%u seq=%u "
      "rate=%u %ux%u scan=%u var=%u audio=%u/%u/%u status=%u e93=%u:%u,%u,%u,%u e94=%u,%u "
      "e92=%u,%u e96=%u,%u emode=%u elen=%u e85=%u,%u,%u,%u fh=%016" PRIx64 " ph=%016" PRIx64,
      r.frameLength, r.payloadLength, rel.c_str(), r.frameType, r.frameSubType, r.encodeType, r.streamType,
      r.year, r.month, r.day, r.hour, r.minute, r.second, r.millisecond, r.timeStamp, r.frameSeq, r.frameRate,
      r.width, r.height, r.scanMode, r.codecVariant, r.sampleRate, r.bitsPerSample, r.channels, r.frameStatus,
      r.ext93Present, r.ext93Bytes[0], r.ext93Bytes[1], r.ext93Bytes[2], r.ext93Bytes[3], r.ext94Bytes[0],
      r.ext94Bytes[1], r.ext92Value1, r.ext92Value2, r.ext96Bytes[0], r.ext96Bytes[1], r.extMode, r.extLength,
      r.ext85Bytes[0], r.ext85Bytes[1], r.ext85Bytes[2], r.ext85Bytes[3], frameHash, payloadHash);
  out += buf;
  // The reserved words are always 0; show them only when one is not.
  for (size_t i = 0; i < sizeof r.reserved / sizeof r.reserved[0]; ++i) {
    if (r.reserved[i] != 0) {
      std::snprintf(buf, sizeof buf, " res%zu=%u", i, r.reserved[i]);
      out += buf;
    }
  }
  return out;
}

s32 RecordCollector::OnFrame(SP_FRAME_INFO* frame) {
  // A null frame adds to none of the three vectors, which keeps their indexes aligned.
  if (frame == nullptr) return 0;
  RecordOffsets o;
  if (data_ != nullptr) {
    // The payload offset comes first here, the reverse of the printed order; both have the same
    // type, so the compiler would not notice a swap.
    data_->GetFrameOffsets(&o.payload, &o.frame);
    lines.push_back(DumpRecord(*frame, &o));
  } else {
    lines.push_back(DumpRecord(*frame));
  }
  records.push_back(*frame);
  // Pushed without a view too, as zeros, so offsets[i] still belongs to records[i].
  offsets.push_back(o);
  return 0;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

bool IsKnownFrameStatus(u32 status) {
  for (u32 known : SP_FRAME_STATUSES) {
    if (known == status) return true;
  }
  return false;
}

}  // namespace jqtest
