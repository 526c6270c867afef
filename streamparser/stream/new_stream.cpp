#include "streamparser/stream/new_stream.h"

#include <new>

#include "streamparser/core/byte_reader.h"
#include "streamparser/core/calendar.h"
#include "streamparser/stream/device_common.h"
#include "streamparser/stream/start_code_frames.h"

namespace {

using start_code_frames::NotHere;
using start_code_frames::Take;
using start_code_frames::Untrusted;

constexpr u32 kTypeVideo = 1;
constexpr u32 kTypeData = 3;
constexpr u32 kSubKey = 0;
constexpr u32 kSubDelta = 1;
constexpr u32 kCodeReset = 0xFFFFFFFFu;
constexpr u32 kCodeBytes = start_code_frames::kCodeBytes;

constexpr u32 kEncodeOfKey4 = 4;
constexpr u32 kEncodeOfKey1 = 1;
// Codec 4 with variant 2 is interlaced.
constexpr u32 kVariantInterlaced = 2;
constexpr u32 kScanInterlaced = 1;
constexpr u32 kScanProgressive = 2;
constexpr u32 kSizeUnit = 8;

// Dates from this year on were written 16 years late.
constexpr u32 kLateYearsFrom = 2020;
constexpr u32 kLateYears = 16;

// Header length of a data frame by its byte 4.
constexpr u32 kDataHeaderLengths[] = {0, 12, 12, 0, 17, 16, 17, 12};
constexpr u32 kDataHeaderLengthCount = sizeof kDataHeaderLengths / sizeof kDataHeaderLengths[0];

u32 DataHeaderLength(u8 kind) { return kind < kDataHeaderLengthCount ? kDataHeaderLengths[kind] : 0; }

// A scan value of 0 means "as stored" only for the broadcast sizes.
bool IsBroadcastSize(u32 width, u32 height) {
  return (width == 704 || width == 352) && (height == 576 || height == 480);
}

}  // namespace

bool CNewStream::IsStartCode(u32 code) {
  switch (code) {
    case kCodeKey4:
    case kCodeDelta4:
    case kCodeKey1:
    case kCodeDelta1:
    case start_code_frames::kCodeAudio:
    case kCodeData:
      lastCode_ = code;
      return true;
    default:
      return false;
  }
}

bool CNewStream::IsEndCode(u32 code) { return IsFrameEnd(code); }

bool CNewStream::IsFrameEnd(u32 code) {
  switch (code) {
    case kCodeKey4:
    case kCodeDelta4:
    case kCodeKey1:
    case kCodeDelta1:
    case start_code_frames::kCodeAudio:
    case kCodeData:
    case start_code_frames::kCodeEnd:
      return true;
    default:
      return false;
  }
}

bool CNewStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  counter_ = nullptr;
  bool read = false;
  u32* counter = nullptr;
  switch (lastCode_) {
    case kCodeKey4:
    case kCodeKey1:
      read = ParseKeyFrame(data, start, rec);
      counter = &videoCounter_;
      break;
    case kCodeDelta4:
    case kCodeDelta1:
      read = ParseDeltaFrame(data, start, rec);
      counter = &videoCounter_;
      break;
    case start_code_frames::kCodeAudio:
      read = start_code_frames::ParseAudio(data, start, kStreamType, rec);
      counter = &audioCounter_;
      break;
    case kCodeData:
      read = ParseDataFrame(data, start, rec);
      counter = &dataCounter_;
      break;
    default:
      break;
  }
  if (read && rec->frameStatus == SP_STATUS_OK) counter_ = counter;
  return read;
}

void CNewStream::DeliverFrame(SP_FRAME_INFO* rec) {
  if (counter_ != nullptr) rec->frameSeq = (*counter_)++;
  counter_ = nullptr;
  CStreamParseBase::DeliverFrame(rec);
}

bool CNewStream::ParseKeyFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  ByteReader r;
  const Take header = start_code_frames::ReadHeader(data, start, kKeyHeaderSize, &r);
  if (header != Take::kHere) return NotHere(header, rec);
  u8 variant = 0, rateScan = 0, width8 = 0, height8 = 0;
  u32 date = 0, length = 0;
  if (!r.Skip(kCodeBytes) ||  // 00 00 01 FD or FB
      !r.U8(&variant) ||      // low 4 bits: codec variant
      !r.U8(&rateScan) ||     // low 5 bits: frame rate; high 3 bits: scan value
      !r.U8(&width8) ||       // width / 8
      !r.U8(&height8) ||      // height / 8
      !r.Le32(&date) ||       // packed date and time
      !r.Le32(&length)) {     // payload bytes
    return Untrusted(rec);
  }
  // The whole frame and the next code are compared with the buffer, not the length alone.
  const Take frame = start_code_frames::TakeFrame(data, start, kKeyHeaderSize, length, rec);
  if (frame != Take::kHere) return NotHere(frame, rec);
  rec->frameType = kTypeVideo;
  rec->frameSubType = kSubKey;
  rec->streamType = kStreamType;
  rec->codecVariant = variant & 0x0F;
  rec->width = width8 * kSizeUnit;
  rec->height = height8 * kSizeUnit;
  rec->frameRate = rateScan & 0x1F;
  rec->scanMode = rateScan >> 5;
  if (rec->scanMode == 0 && !IsBroadcastSize(rec->width, rec->height)) rec->scanMode = kScanProgressive;
  rec->encodeType = lastCode_ == kCodeKey4 ? kEncodeOfKey4 : kEncodeOfKey1;
  if (rec->encodeType == kEncodeOfKey4 && rec->codecVariant == kVariantInterlaced)
    rec->scanMode = kScanInterlaced;
  device_common::UnpackDateTime(date, rec);
  if (rec->year >= kLateYearsFrom) rec->year -= kLateYears;
  rec->timeStamp = CalendarToSeconds(rec->year, rec->month, rec->day, rec->hour, rec->minute, rec->second);
  lastKeyFrame_ = *rec;
  return true;
}

bool CNewStream::ParseDeltaFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  ByteReader r;
  const Take header = start_code_frames::ReadHeader(data, start, kDeltaHeaderSize, &r);
  if (header != Take::kHere) return NotHere(header, rec);
  u32 length = 0;
  if (!r.Skip(kCodeBytes) ||  // 00 00 01 FC or FA
      !r.Le32(&length)) {     // payload bytes
    return Untrusted(rec);
  }
  const Take frame = start_code_frames::TakeFrame(data, start, kDeltaHeaderSize, length, rec);
  if (frame != Take::kHere) return NotHere(frame, rec);
  rec->frameType = kTypeVideo;
  rec->frameSubType = kSubDelta;
  rec->streamType = kStreamType;
  // Date and picture come from the last key frame.
  const SP_FRAME_INFO& key = lastKeyFrame_;
  rec->year = key.year;
  rec->month = key.month;
  rec->day = key.day;
  rec->hour = key.hour;
  rec->minute = key.minute;
  rec->second = key.second;
  rec->millisecond = key.millisecond;
  start_code_frames::InheritPicture(key, rec);
  return true;
}

bool CNewStream::ParseDataFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  const s32 total = data->Length();
  if (total - start < kDataMinBytes) return false;
  // The frame's own code completes at start + 3; the header length follows from its byte 4.
  const u32 headerLength = DataHeaderLength(data->ByteAt(start + static_cast<s32>(kCodeBytes)));
  // The frame runs up to the first code that may end it, the first one wholly after its own.
  u32 code = kCodeReset;
  s32 end = -1;
  for (s32 q = start + static_cast<s32>(kCodeBytes); q < total && end < 0;) {
    s32 run = 0;
    const u8* bytes = data->Span(q, &run);
    if (bytes == nullptr || run <= 0) break;
    for (s32 i = 0; i < run; ++i, ++q) {
      code = code << 8 | bytes[i];
      if (q >= start + static_cast<s32>(2 * kCodeBytes) - 1 && IsEndCode(code)) {
        end = q - static_cast<s32>(kCodeBytes) + 1;
        break;
      }
    }
  }
  if (end < 0) return false;
  const u32 frameLength = static_cast<u32>(end - start);
  rec->frameType = kTypeData;
  rec->streamType = kStreamType;
  // A next code inside the header leaves no payload: the header is not to be trusted.
  if (headerLength > frameLength) return Untrusted(rec);
  u8* f = data->GetPtr(start, static_cast<s32>(frameLength));
  if (f == nullptr) return Untrusted(rec);
  rec->frameLength = frameLength;
  rec->payloadLength = frameLength - headerLength;
  rec->pFrame = f;
  rec->pPayload = f + headerLength;
  return true;
}

bool CNewStream::CheckFrame(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  start_code_frames::CheckNextCode(*data, start, rec, &IsFrameEnd);
  return true;
}

IStreamAnalzyer* CreateNewStream(u32 /*param*/) { return new (std::nothrow) CNewStream(); }
