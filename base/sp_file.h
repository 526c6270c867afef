// File class of the parser library: remembers its name, opens by mode number
// (0 read, 1 write, 2 and 3 read/write, 4 write, opened always), and closes under a lock.
#pragma once

#include <string>

#include "base/jq_file.h"
#include "base/jq_mutex.h"

class CSPFile {
 public:
  CSPFile();
  virtual ~CSPFile();
  CSPFile(const CSPFile&) = delete;
  CSPFile& operator=(const CSPFile&) = delete;

  u32 Open(const char* name, u32 mode);
  u32 Close();
  u32 Read(void* buffer, u32 count);
  // Reads until count bytes are in, the file ends or a read fails; the bytes read.
  u32 ReadFull(void* buffer, u32 count);
  u32 Seek(s32 distanceLow, u32 distanceHigh, u32 origin);
  u64 GetSize();
  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
  CJQMutex lock_;
  JQFileHandle handle_;
};
