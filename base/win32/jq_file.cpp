// Win32 file back-end: CreateFileA with the caller's access, sharing,
// disposition and attributes passed straight through, so the system enforces
// the sharing rules; ReadFile, WriteFile, SetFilePointer and GetFileSize.
#include "base/jq_file.h"

#include <sys/stat.h>

#include "base/file_fault_table.h"
#include "base/win32/win32_api.h"

namespace jq_platform {

namespace {

HANDLE ToHandle(JQFileHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

JQFileHandle FileOpen(const char* name, u32 access, u32 share, u32 disposition, u32 attributes) {
  if (name == nullptr || name[0] == '\0') return JQ_INVALID_FILE;
  HANDLE h = CreateFileA(name, access, share, nullptr, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return JQ_INVALID_FILE;
  // Only disk files: a pipe, a console or a device named as a recording would
  // block a reader for ever or never end.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return JQ_INVALID_FILE;
  }
  const auto handle = reinterpret_cast<JQFileHandle>(h);
  if (FaultsActive()) FaultOpened(handle, name);
  return handle;
}

bool FileClose(JQFileHandle h) {
  if (h == JQ_INVALID_FILE) return false;
  if (FaultsActive()) FaultClosed(h);
  return CloseHandle(ToHandle(h)) != 0;
}

s64 FileRead(JQFileHandle h, void* buffer, u32 count) {
  if (h == JQ_INVALID_FILE || (buffer == nullptr && count != 0)) return -1;
  if (FaultsActive() && !ApplyFault(h, &count)) return -1;
  DWORD got = 0;
  if (!ReadFile(ToHandle(h), buffer, count, &got, nullptr)) return -1;
  return static_cast<s64>(got);
}

s64 FileWrite(JQFileHandle h, const void* buffer, u32 count) {
  if (h == JQ_INVALID_FILE || (buffer == nullptr && count != 0)) return -1;
  if (FaultsActive() && !ApplyWriteFault(h, &count)) return -1;
  DWORD put = 0;
  if (!WriteFile(ToHandle(h), buffer, count, &put, nullptr)) return -1;
  return static_cast<s64>(put);
}

s64 FileSeek(JQFileHandle h, s64 distance, u32 origin) {
  if (h == JQ_INVALID_FILE || origin > JQ_FILE_END) return -1;
  const u64 d = static_cast<u64>(distance);
  LONG high = static_cast<LONG>(static_cast<u32>(d >> 32));
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(ToHandle(h), static_cast<LONG>(static_cast<u32>(d)), &high, origin);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return static_cast<s64>((static_cast<u64>(static_cast<u32>(high)) << 32) | low);
}

s64 FileSize(JQFileHandle h) {
  if (h == JQ_INVALID_FILE) return -1;
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(ToHandle(h), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return static_cast<s64>((static_cast<u64>(high) << 32) | low);
}

}  // namespace jq_platform

namespace JQ_SOFT_BASE {

s32 CJQFile::GetFileStatus(const char* name, JQFileStatus* status) {
  if (name == nullptr || status == nullptr) return -1;
  struct _stat64 st {};
  if (_stat64(name, &st) != 0) return -1;
  status->size = static_cast<s64>(st.st_size);
  status->lastWriteTime = static_cast<s64>(st.st_mtime);
  status->creationTime = static_cast<s64>(st.st_ctime);  // the creation time on this platform
  return 0;
}

s32 CJQFile::RemoveFile(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  return DeleteFileA(name) ? 0 : -1;
}

}  // namespace JQ_SOFT_BASE
