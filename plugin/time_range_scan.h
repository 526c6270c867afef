// Finds a recording's time range cheaply through a stream handle: the first
// usable video key frame near the head of the file and the last dated video
// frame near its tail.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "base/jq_file.h"
#include "base/jq_types.h"
#include "streamparser/core/sp_types.h"

class CTimeRangeScan {
 public:
  static constexpr u32 kBlockBytes = 65536;

  // stop is polled before every block read; the scan ends within one block of it being set.
  explicit CTimeRangeScan(const std::atomic<s32>* stop) : stop_(stop) {}
  CTimeRangeScan(const CTimeRangeScan&) = delete;
  CTimeRangeScan& operator=(const CTimeRangeScan&) = delete;

  // Scans path. True when the range is to be reported: the file was read and no
  // stop was asked. start is the calendar time of the first video key frame
  // (its date taken as it is), end that of the last video frame of the file
  // with a valid date; each is 0 when not found.
  bool Run(const char* path, u32* start, u32* end);

  // Called on the scanning thread after each block has been parsed, with the
  // block's file offset (tests use it to act at a known point of the scan).
  void SetBlockHook(std::function<void(u64)> hook) { blockHook_ = std::move(hook); }
  // Bytes read from the file by the last Run.
  u64 BytesRead() const { return bytesRead_; }

 private:
  bool Stopped() const { return stop_ != nullptr && stop_->load() != 0; }
  // Reads up to count bytes at the current file position into the buffer, feeds
  // them to the stream and returns how many were read.
  u32 Feed(u32 count);
  // Returns false when the head holds no key frame before the end of the file.
  bool ScanHead(u32* start);
  void ScanTail(u32* end);
  // Looks at the frames that start in [windowStart, limit); sets *end and *found
  // for each dated video frame among them. A frame that starts in the window
  // ends at most sp_limits::kMaxFrameBytes past its start, so reading goes on
  // past limit at most that far.
  void ScanWindow(u64 windowStart, u64 limit, u32* end, bool* found);
  void DrainRecords();
  // The stream's SP_StreamKind (unknown when it cannot be asked).
  s32 Kind() const;

  // kept for one Run
  const std::atomic<s32>* stop_;
  std::function<void(u64)> blockHook_;
  JQ_SOFT_BASE::CJQFile file_;
  std::unique_ptr<u8[]> buffer_;
  s32 stream_ = 0;
  u64 size_ = 0;
  u64 bytesRead_ = 0;
};
