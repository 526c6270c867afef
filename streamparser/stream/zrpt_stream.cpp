/*
 * Turns ZRPT bytes into numbered frame records. The start code matched last, kept in lastCode_,
 * picks the video or audio header reader, so a code has to be accepted before its header is read.
 * Reading a header also selects a counter, and delivery draws the frame number from it. A key
 * frame's payload is scanned for MPEG-4 headers and its record is stored, because the P frames
 * after it take their picture description from that copy.
 */
#include "streamparser/stream/zrpt_stream.h"

#include <cstring>
#include <new>

#include "streamparser/core/byte_reader.h"
#include "streamparser/stream/mpeg4_header_rules.h"
#include "streamparser/stream/start_code_frames.h"

namespace {

using start_code_frames::NotHere;
using start_code_frames::Take;
using start_code_frames::Untrusted;

constexpr u32 kTypeVideo = 1;
constexpr u32 kSubKey = 0;
constexpr u32 kSubDelta = 1;
constexpr u32 kEncodeMpeg4 = 1;
constexpr u32 kScanProgressive = 2;
constexpr u32 kStartCodePrefix = 0x00000100;
constexpr u8 kPrefixLast = 0x01;
// GetFrameType's answer for a frame whose headers precede the picture.
constexpr s32 kEsKeyFrame = 0;

}  // namespace

// A refused code leaves lastCode_ untouched; ParseHeader relies on it to tell video from audio.
bool CZRPTStream::IsStartCode(u32 code) {
  if (code != kCodeZRPT && code != start_code_frames::kCodeAudio) return false;
  lastCode_ = code;
  return true;
}

bool CZRPTStream::IsEndCode(u32 code) { return IsFrameEnd(code); }

bool CZRPTStream::IsFrameEnd(u32 code) {
  return code == kCodeZRPT || code == start_code_frames::kCodeAudio || code == start_code_frames::kCodeEnd;
}

bool CZRPTStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  // Cleared first, so a header that cannot be read leaves no counter from an earlier frame behind.
  counter_ = nullptr;
  bool read = false;
  u32* counter = nullptr;
  if (lastCode_ == kCodeZRPT) {
    read = ParseVideo(data, start, rec);
    counter = &videoCounter_;
  } else if (lastCode_ == start_code_frames::kCodeAudio) {
    read = start_code_frames::ParseAudio(data, start, kAudioStreamType, rec);
    counter = &audioCounter_;
  }
  // A frame whose status is not OK here uses up no number.
  if (read && rec->frameStatus == SP_STATUS_OK) counter_ = counter;
  return read;
}

void CZRPTStream::DeliverFrame(SP_FRAME_INFO* rec) {
  // Video and audio count separately from 1: video, audio, video go out as 1, 1, 2.
  if (counter_ != nullptr) rec->frameSeq = (*counter_)++;
  counter_ = nullptr;
  CStreamParseBase::DeliverFrame(rec);
}

bool CZRPTStream::ParseVideo(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  ByteReader r;
  const Take header = start_code_frames::ReadHeader(data, start, kVideoHeaderSize, &r);
  if (header != Take::kHere) return NotHere(header, rec);
  u32 length = 0;
  if (!r.Skip(start_code_frames::kCodeBytes) ||  // "ZRPT"
      !r.Le32(&length)) {                        // payload bytes
    return Untrusted(rec);
  }
  const Take frame = start_code_frames::TakeFrame(data, start, kVideoHeaderSize, length, rec);
  if (frame != Take::kHere) return NotHere(frame, rec);
  rec->frameType = kTypeVideo;
  rec->encodeType = kEncodeMpeg4;
  rec->streamType = kStreamType;
  rec->scanMode = kScanProgressive;
  AnalyseElementaryStream(rec->pPayload, length, rec);
  return true;
}

void CZRPTStream::AnalyseElementaryStream(const u8* payload, u32 length, SP_FRAME_INFO* rec) {
  if (esParser_.GetFrameType(payload, static_cast<s32>(length)) != kEsKeyFrame) {
    // No header before the picture: a P frame, described by the last key frame.
    rec->frameSubType = kSubDelta;
    // Before the first key frame lastKeyFrame_ is still zero-initialised.
    start_code_frames::InheritPicture(lastKeyFrame_, rec);
    return;
  }
  rec->frameSubType = kSubKey;
  // A 60-byte payload is searched whole, a 5000-byte one only in its first 100 bytes.
  const u32 head = length < kStreamInfoBytes ? length : kStreamInfoBytes;
  if (esParser_.GetStreamInfo(payload, static_cast<s32>(head), rec) != 0) {
    rec->width = kDefaultWidth;
    rec->height = kDefaultHeight;
  }
  ScanHeaderCodes(payload, length, rec);
  // Copied after the scan, so that the copy also holds the rate and time fields the scan set.
  lastKeyFrame_ = *rec;
}

void CZRPTStream::ScanHeaderCodes(const u8* payload, u32 length, SP_FRAME_INFO* rec) {
  // Start codes 00 00 01 xx cannot overlap, so each is found by its 01 byte (memchr, which
  // is fast over picture data) and the scan goes on behind it. A code counts only when its
  // four bytes lie after what the last rule skipped.
  bool rateFixed = false;
  u32 from = 0;  // first byte a code may start at
  u32 at = 2;    // where the next 01 byte is looked for
  while (at + 1 < length) {
    // The search stops one byte before the end, so payload[k + 1] exists: with length 10 and at 2
    // it covers positions 2 to 8.
    const void* one = std::memchr(payload + at, kPrefixLast, length - 1 - at);
    if (one == nullptr) return;
    const u32 k = static_cast<u32>(static_cast<const u8*>(one) - payload);
    at = k + 1;
    // Both zero bytes must lie at or after from: with from 10, a 01 at 11 is passed over.
    if (k < from + 2 || payload[k - 1] != 0 || payload[k - 2] != 0) continue;
    const u32 code = kStartCodePrefix | payload[k + 1];
    const u8* after = payload + k + 2;
    const size_t avail = length - k - 2;
    size_t skip = 0;
    switch (code) {
      case mpeg4_rules::kCodeVideoObjectLayer:
        mpeg4_rules::VideoObjectLayerRate(after, avail, rec, &rateFixed);
        break;
      case mpeg4_rules::kCodeUserData:
        // Once rateFixed is set, user data no longer changes the rate.
        if (!rateFixed) skip = mpeg4_rules::UserDataRate(after, avail, rec);
        break;
      case mpeg4_rules::kCodeGroupOfVop:
        skip = mpeg4_rules::GroupOfVopTime(after, avail, rec);
        break;
      default:
        break;
    }
    // With k = 20 and skip = 5, from becomes 27 and at 29, the first place a 01 byte can complete
    // a new code.
    from = k + 2 + static_cast<u32>(skip);
    at = from + 2 > at ? from + 2 : at;
  }
}

// Returns true whatever code follows; the outcome of the check can only show in rec.
bool CZRPTStream::CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  start_code_frames::CheckNextCode(*data, start, rec, &IsFrameEnd);
  return true;
}

IStreamAnalzyer* CreateZRPTStream(u32 /*param*/) { return new (std::nothrow) CZRPTStream(); }
