// A file being parsed and the position of its next read, kept by the parser
// itself. ReadExact fails on a short read, so a caller never works on bytes
// that were not read.
#pragma once

#include "base/jq_types.h"
#include "base/sp_file.h"

class FileCursor {
 public:
  // file is not owned; the position starts at 0.
  explicit FileCursor(CSPFile* file) : file_(file) {}

  CSPFile* File() const { return file_; }
  u64 Position() const { return position_; }
  u64 Size() const { return file_ != nullptr ? file_->GetSize() : 0; }

  // Moves the position; the file itself is sought at the next read.
  void SeekTo(u64 position) { position_ = position; }
  void Skip(s64 distance) { position_ += static_cast<u64>(distance); }

  // Reads up to count bytes at the position and moves past them; the bytes read.
  u32 Read(void* buffer, u32 count);
  // Reads exactly count bytes at the position. False, with the position
  // unchanged, when fewer could be read (end of file, read error, no file).
  [[nodiscard]] bool ReadExact(void* buffer, u32 count);

 private:
  bool SeekFile();

  CSPFile* file_;
  u64 position_ = 0;
};
