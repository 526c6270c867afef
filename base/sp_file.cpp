// File class of the parser library over the platform file back-end.
#include "base/sp_file.h"

#include <new>

namespace {

// Wraps one platform file handle for reading, seeking and size queries. Open closes any earlier
// handle, uses its mode to pick a row of kOpenModes and hands that row to the platform's FileOpen.
// Reads and GetSize return 0 on an error or when no file is open, so callers cannot tell these
// from end of file or an empty file.
struct OpenMode {
  u32 access;
  u32 share;
  u32 disposition;
};

// The mode given to Open is the row index, so the order matters: mode 3 reads and writes and
// creates a missing file, while modes 0 to 2 need an existing one.
constexpr OpenMode kOpenModes[] = {
    {JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING},
    {JQ_GENERIC_WRITE, JQ_FILE_SHARE_WRITE, JQ_OPEN_EXISTING},
    {JQ_GENERIC_ALL, JQ_FILE_SHARE_READ | JQ_FILE_SHARE_WRITE, JQ_OPEN_EXISTING},
    {JQ_GENERIC_ALL, JQ_FILE_SHARE_READ | JQ_FILE_SHARE_WRITE, JQ_OPEN_ALWAYS},
    {JQ_GENERIC_WRITE, JQ_FILE_SHARE_WRITE, JQ_OPEN_ALWAYS},
};
constexpr u32 kOpenModeCount = sizeof(kOpenModes) / sizeof(kOpenModes[0]);

}  // namespace

CSPFile::CSPFile() : handle_(JQ_INVALID_FILE) {}

CSPFile::~CSPFile() { Close(); }

u32 CSPFile::Open(const char* name, u32 mode) {
  {
    CJQAutoMutexLock guard(&lock_);
    if (handle_ != JQ_INVALID_FILE) {
      jq_platform::FileClose(handle_);
      handle_ = JQ_INVALID_FILE;
    }
  }
  try {
    name_.assign(name != nullptr ? name : "");
  } catch (const std::bad_alloc&) {
    name_.clear();
    return 0;
  }
  // A mode of 5 or more fails only here, after the previous file has been closed and its name
  // replaced.
  if (mode >= kOpenModeCount) return 0;
  const OpenMode& m = kOpenModes[mode];
  JQFileHandle h = jq_platform::FileOpen(name, m.access, m.share, m.disposition);
  CJQAutoMutexLock guard(&lock_);
  handle_ = h;
  return handle_ != JQ_INVALID_FILE ? 1 : 0;
}

u32 CSPFile::Close() {
  CJQAutoMutexLock guard(&lock_);
  name_.clear();
  if (handle_ == JQ_INVALID_FILE) return 0;
  jq_platform::FileClose(handle_);
  handle_ = JQ_INVALID_FILE;
  return 1;
}

u32 CSPFile::Read(void* buffer, u32 count) {
  if (handle_ == JQ_INVALID_FILE) return 0;
  s64 n = jq_platform::FileRead(handle_, buffer, count);
  return n > 0 ? static_cast<u32>(n) : 0;
}

u32 CSPFile::ReadFull(void* buffer, u32 count) {
  if (handle_ == JQ_INVALID_FILE) return 0;
  const s64 n = jq_platform::FileReadFull(handle_, buffer, count);
  return n > 0 ? static_cast<u32>(n) : 0;
}

u32 CSPFile::Seek(s32 distanceLow, u32 distanceHigh, u32 origin) {
  if (handle_ == JQ_INVALID_FILE) return 0;
  // The low half goes through u32 so that its sign does not spread into the high half: low -16
  // with high 0 means 4294967280, and with high 0xFFFFFFFF it means -16.
  u64 distance = (static_cast<u64>(distanceHigh) << 32) | static_cast<u32>(distanceLow);
  return jq_platform::FileSeek(handle_, static_cast<s64>(distance), origin) >= 0 ? 1 : 0;
}

u64 CSPFile::GetSize() {
  if (handle_ == JQ_INVALID_FILE) return 0;
  s64 size = jq_platform::FileSize(handle_);
  return size < 0 ? 0 : static_cast<u64>(size);
}
