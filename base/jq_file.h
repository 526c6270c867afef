// Unbuffered file of the plug-in: access, sharing and creation values are the
// Windows ones and are passed straight through; the POSIX back-end emulates
// the sharing rules for every file opened in this process.
#pragma once

#include "base/jq_types.h"

// Access, sharing, disposition and attribute values.
constexpr u32 JQ_GENERIC_READ = 0x80000000u;
constexpr u32 JQ_GENERIC_WRITE = 0x40000000u;
constexpr u32 JQ_GENERIC_ALL = 0x10000000u;
constexpr u32 JQ_FILE_SHARE_READ = 1;
constexpr u32 JQ_FILE_SHARE_WRITE = 2;
constexpr u32 JQ_CREATE_NEW = 1;
constexpr u32 JQ_CREATE_ALWAYS = 2;
constexpr u32 JQ_OPEN_EXISTING = 3;
constexpr u32 JQ_OPEN_ALWAYS = 4;
constexpr u32 JQ_TRUNCATE_EXISTING = 5;
constexpr u32 JQ_FILE_ATTRIBUTE_NORMAL = 0x80;

// Seek origins.
constexpr u32 JQ_FILE_BEGIN = 0;
constexpr u32 JQ_FILE_CURRENT = 1;
constexpr u32 JQ_FILE_END = 2;

// Platform file handle; all bits set while no file is open.
using JQFileHandle = std::intptr_t;
constexpr JQFileHandle JQ_INVALID_FILE = static_cast<JQFileHandle>(-1);

namespace JQ_SOFT_BASE {

struct JQFileStatus {
  s64 size;
  s64 lastWriteTime;  // seconds since 1970
  s64 creationTime;   // seconds since 1970 (birth time where the file system keeps it)
};

class CJQFile {
 public:
  CJQFile();
  virtual ~CJQFile();
  CJQFile(const CJQFile&) = delete;
  CJQFile& operator=(const CJQFile&) = delete;

  u32 Open(const char* name, u32 access, u32 share, u32 disposition, u32 attributes);
  void Close();
  u32 Read(void* buffer, u32 count);
  // Reads until count bytes are in, the file ends or a read fails; the bytes read.
  u32 ReadFull(void* buffer, u32 count);
  u32 Write(const void* buffer, u32 count);
  u32 Seek(u32 distanceLow, s32 distanceHigh, u32 origin);
  u32 GetSize(u32* high, u32* low);
  static s32 GetFileStatus(const char* name, JQFileStatus* status);
  // Removes the named file (the name itself when it is a link): 0, or -1 on failure.
  static s32 RemoveFile(const char* name);

 private:
  JQFileHandle* handle_;
};

}  // namespace JQ_SOFT_BASE

// Platform back-end used by both file classes (one system call each).
namespace jq_platform {
// Opens with Windows access/share/disposition semantics; JQ_INVALID_FILE on failure,
// including a sharing violation against any handle open in this process.
// The attributes are the platform's (POSIX has none to give).
JQFileHandle FileOpen(const char* name, u32 access, u32 share, u32 disposition,
                      u32 attributes = JQ_FILE_ATTRIBUTE_NORMAL);
bool FileClose(JQFileHandle h);
// Bytes transferred, or -1 on failure.
s64 FileRead(JQFileHandle h, void* buffer, u32 count);
// Reads until count bytes are in, the file ends or a read fails: the bytes read
// (fewer than count at the end of the file or after a failure), -1 when the
// first read failed.
s64 FileReadFull(JQFileHandle h, void* buffer, u32 count);
s64 FileWrite(JQFileHandle h, const void* buffer, u32 count);
// New position, or -1 on failure.
s64 FileSeek(JQFileHandle h, s64 distance, u32 origin);
// Size in bytes, or -1 on failure.
s64 FileSize(JQFileHandle h);
}  // namespace jq_platform
