#include "plugin/frame_reader.h"

#include <new>

using JQ_SOFT_BASE::CJQFile;

bool CFrameReader::Open(const char* path) {
  Close();
  if (path == nullptr || file_.Open(path, JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING,
                                    JQ_FILE_ATTRIBUTE_NORMAL) == 0) {
    return false;
  }
  QuerySize();
  return true;
}

void CFrameReader::Close() {
  file_.Close();
  fileSize_ = 0;
}

u64 CFrameReader::QuerySize() {
  u32 high = 0;
  u32 low = 0;
  file_.GetSize(&high, &low);
  fileSize_ = static_cast<u64>(high) << 32 | low;
  return fileSize_;
}

bool CFrameReader::Inside(const JQ_INDEX_ENTRY& entry) const {
  return entry.fileOffset <= fileSize_ && entry.info.frameLength <= fileSize_ - entry.fileOffset;
}

bool CFrameReader::EnsureBuffer(u32 need) {
  if (need <= bufferSize_ && buffer_ != nullptr) return true;
  if (need > kMaxFrameBytes) return false;
  // Allocated once at the usual size; grown once, to the largest frame there is. Read
  // overwrites what it hands out, so the bytes are not zero-filled.
  const u32 size = need <= bufferSize_ ? bufferSize_ : kMaxFrameBytes;
  std::unique_ptr<u8[]> grown(new (std::nothrow) u8[size]);
  if (grown == nullptr) return false;
  buffer_ = std::move(grown);
  bufferSize_ = size;
  return true;
}

bool CFrameReader::Read(const JQ_INDEX_ENTRY& entry) {
  const u32 length = entry.info.frameLength;
  if (length > kMaxFrameBytes) return false;
  if (!Inside(entry)) QuerySize();  // the file may have grown since it was opened
  if (!Inside(entry)) return false;
  if (!EnsureBuffer(length)) return false;
  file_.Seek(static_cast<u32>(entry.fileOffset), static_cast<s32>(static_cast<u32>(entry.fileOffset >> 32)),
             JQ_FILE_BEGIN);
  // A short read means the file ended (it was truncated) or failed under the frame.
  return file_.ReadFull(buffer_.get(), length) == length;
}
