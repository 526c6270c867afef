// File class of the plug-in over the platform file back-end, and what the
// back-ends share.
#include "base/jq_file.h"

#include <new>

namespace jq_platform {

s64 FileReadFull(JQFileHandle h, void* buffer, u32 count) {
  u32 got = 0;
  while (got < count) {
    const s64 n = FileRead(h, static_cast<u8*>(buffer) + got, count - got);
    if (n <= 0) return got != 0 || n == 0 ? static_cast<s64>(got) : -1;
    got += static_cast<u32>(n);
  }
  return got;
}

}  // namespace jq_platform

namespace JQ_SOFT_BASE {

CJQFile::CJQFile() : handle_(new (std::nothrow) JQFileHandle(JQ_INVALID_FILE)) {}

CJQFile::~CJQFile() {
  Close();
  delete handle_;
}

u32 CJQFile::Open(const char* name, u32 access, u32 share, u32 disposition, u32 attributes) {
  if (handle_ == nullptr) return 0;
  JQFileHandle h = jq_platform::FileOpen(name, access, share, disposition, attributes);
  if (h == JQ_INVALID_FILE) return 0;
  // A handle already held is let go once the new one is open, so it does not
  // stay registered (and blocking other opens) with nobody to close it.
  if (*handle_ != JQ_INVALID_FILE) jq_platform::FileClose(*handle_);
  *handle_ = h;
  return 1;
}

void CJQFile::Close() {
  if (handle_ == nullptr || *handle_ == JQ_INVALID_FILE) return;
  jq_platform::FileClose(*handle_);
  *handle_ = JQ_INVALID_FILE;
}

u32 CJQFile::Read(void* buffer, u32 count) {
  if (handle_ == nullptr || *handle_ == JQ_INVALID_FILE) return 0;
  s64 n = jq_platform::FileRead(*handle_, buffer, count);
  return n > 0 ? static_cast<u32>(n) : 0;
}

u32 CJQFile::ReadFull(void* buffer, u32 count) {
  if (handle_ == nullptr || *handle_ == JQ_INVALID_FILE) return 0;
  const s64 n = jq_platform::FileReadFull(*handle_, buffer, count);
  return n > 0 ? static_cast<u32>(n) : 0;
}

u32 CJQFile::Write(const void* buffer, u32 count) {
  if (handle_ == nullptr || *handle_ == JQ_INVALID_FILE) return 0;
  s64 n = jq_platform::FileWrite(*handle_, buffer, count);
  return n > 0 ? static_cast<u32>(n) : 0;
}

u32 CJQFile::Seek(u32 distanceLow, s32 distanceHigh, u32 origin) {
  if (handle_ == nullptr) return 0;
  u64 distance = (static_cast<u64>(static_cast<u32>(distanceHigh)) << 32) | distanceLow;
  // From the end, a positive distance moves back towards the start.
  if (origin == JQ_FILE_END) distance = 0 - distance;
  if (*handle_ != JQ_INVALID_FILE) jq_platform::FileSeek(*handle_, static_cast<s64>(distance), origin);
  return 1;
}

u32 CJQFile::GetSize(u32* high, u32* low) {
  if (handle_ == nullptr) return 0;
  s64 end = *handle_ == JQ_INVALID_FILE ? -1 : jq_platform::FileSeek(*handle_, 0, JQ_FILE_END);
  u64 size = end < 0 ? 0 : static_cast<u64>(end);
  if (high != nullptr) *high = static_cast<u32>(size >> 32);
  if (low != nullptr) *low = static_cast<u32>(size);
  return 1;
}

}  // namespace JQ_SOFT_BASE
