#include "plugin/time_range_scan.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "streamparser/core/calendar.h"
#include "streamparser/core/limits.h"
#include "streamparser/core/sp_api.h"

namespace {

u32 FrameTime(const SP_FRAME_INFO& f) {
  return CalendarToSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

bool IsUsableKeyFrame(const SP_FRAME_INFO& f) {
  return f.frameStatus == SP_STATUS_OK && f.frameType == 1 && f.frameSubType == 0;
}

bool IsDatedVideo(const SP_FRAME_INFO& f) {
  return f.frameStatus == SP_STATUS_OK && f.frameType == 1 && IsValidCalendarDate(f.year, f.month, f.day);
}

// A record whose first byte lies in the block just fed points into that block;
// one that began in bytes kept from earlier blocks points into the stream's own
// buffer. Only the first kind has a known file offset.
bool StartsInBlock(const SP_FRAME_INFO& f, const u8* block, u32 n, u64 blockOffset, u64* offset) {
  const auto p = reinterpret_cast<std::uintptr_t>(f.pFrame);
  const auto b = reinterpret_cast<std::uintptr_t>(block);
  if (f.pFrame == nullptr || p < b || p - b >= n) return false;
  *offset = blockOffset + (p - b);
  return true;
}

void SeekTo(JQ_SOFT_BASE::CJQFile* file, u64 offset) {
  file->Seek(static_cast<u32>(offset), static_cast<s32>(offset >> 32), JQ_FILE_BEGIN);
}

}  // namespace

bool CTimeRangeScan::Run(const char* path, u32* start, u32* end) {
  *start = 0;
  *end = 0;
  bytesRead_ = 0;
  if (path == nullptr) return false;
  buffer_.reset(new (std::nothrow) u8[kBlockBytes]);
  // The stream holds a frame as long as the largest any file parser delivers,
  // so a frame that the index would report is not lost here for its size.
  stream_ = SP_CreateStream(sp_limits::kFileBlockBytes);
  bool report = false;
  if (buffer_ != nullptr && stream_ != 0 &&
      file_.Open(path, JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, JQ_FILE_ATTRIBUTE_NORMAL) !=
          0) {
    u32 high = 0;
    u32 low = 0;
    if (file_.GetSize(&high, &low) != 0) {
      size_ = static_cast<u64>(high) << 32 | low;
      SeekTo(&file_, 0);
      // Records of a format that never dates them cannot end the range: its tail
      // would be read in vain (end stays 0 either way).
      if (ScanHead(start) && Kind() != kSPStreamUndated) ScanTail(end);
      report = true;
    }
    file_.Close();
  }
  if (stream_ != 0) SP_Close(stream_);
  stream_ = 0;
  buffer_.reset();
  return report && !Stopped();
}

u32 CTimeRangeScan::Feed(u32 count) {
  const u32 n = file_.Read(buffer_.get(), count);
  if (n == 0) return 0;
  bytesRead_ += n;
  (void)SP_InputData(stream_, buffer_.get(), n);
  return n;
}

void CTimeRangeScan::DrainRecords() {
  SP_FRAME_INFO record{};
  while (SP_GetOneFrame(stream_, &record) == SP_OK) {
  }
}

bool CTimeRangeScan::ScanHead(u32* start) {
  u64 offset = 0;
  while (!Stopped()) {
    const u32 n = Feed(kBlockBytes);
    if (n == 0) return false;  // no key frame in the whole file: the tail has none either
    SP_FRAME_INFO record{};
    bool found = false;
    while (!found && SP_GetOneFrame(stream_, &record) == SP_OK) {
      if (!IsUsableKeyFrame(record)) continue;
      *start = FrameTime(record);  // the key frame's date is taken as it is
      found = true;
    }
    if (blockHook_) blockHook_(offset);
    if (found) return true;
    // A format without a stream parser delivers no record: no key frame will come.
    if (Kind() == kSPStreamNoParser) return false;
    offset += n;
  }
  return false;
}

s32 CTimeRangeScan::Kind() const {
  s32 kind = kSPStreamUnknown;
  return SP_GetStreamKind(stream_, &kind) == SP_OK ? kind : kSPStreamUnknown;
}

void CTimeRangeScan::ScanTail(u32* end) {
  // Windows moving back from the end of the file, each twice as far from the
  // end as the one before: 64 KiB, then 64 KiB before it, then 128 KiB, and so
  // on. Each pass looks only at the frames that start in its own window, so
  // every byte of the tail is read about once (plus what a frame open at a
  // window's end needs from the next one); the first window (nearest the end)
  // with a dated video frame decides, and within it the last such frame wins.
  u64 covered = size_;  // frames starting at or after this offset have been looked at
  u64 distance = kBlockBytes;
  bool wrapped = false;
  while (!Stopped()) {
    if (distance > size_) {
      if (wrapped) return;
      distance = size_;
      wrapped = true;
    }
    const u64 windowStart = size_ - distance;
    if (windowStart < covered) {
      bool found = false;
      ScanWindow(windowStart, covered, end, &found);
      if (found) return;
      covered = windowStart;
    }
    distance *= 2;
  }
}

void CTimeRangeScan::ScanWindow(u64 windowStart, u64 limit, u32* end, bool* found) {
  SeekTo(&file_, windowStart);
  (void)SP_ClearBuffer(stream_);
  DrainRecords();
  // A frame that starts in the window may run past limit: read on until a frame
  // is seen that starts at or beyond limit (those were looked at by the window
  // after this one) or until no frame that started in the window can still end.
  const u64 readEnd = limit >= size_ ? size_ : std::min(size_, limit + sp_limits::kMaxFrameBytes);
  u64 offset = windowStart;
  while (offset < readEnd && !Stopped()) {
    // Blocks end exactly at limit, so a block lies wholly inside or outside the window.
    const u64 blockEnd =
        offset < limit ? std::min(limit, offset + kBlockBytes) : std::min(readEnd, offset + kBlockBytes);
    const u32 n = Feed(static_cast<u32>(blockEnd - offset));
    if (n == 0) return;
    bool beyond = false;
    SP_FRAME_INFO record{};
    while (SP_GetOneFrame(stream_, &record) == SP_OK) {
      u64 recordStart = 0;
      if (offset >= limit && StartsInBlock(record, buffer_.get(), n, offset, &recordStart) &&
          recordStart >= limit) {
        beyond = true;
        break;
      }
      // Records from kept bytes began before this block: in the window, or (past
      // limit) in a region already looked at, where no dated video frame lies.
      if (!IsDatedVideo(record)) continue;
      *end = FrameTime(record);
      *found = true;
    }
    if (blockHook_) blockHook_(offset);
    if (beyond) return;
    offset += n;
  }
}
