/*
 * Every non-empty read first seeks the file to position_, so moves of the file made elsewhere do
 * no harm.
 */
#include "streamparser/core/file_cursor.h"

bool FileCursor::SeekFile() {
  if (file_ == nullptr) return false;
  // Offset 0x100000010 is passed as low half 0x10 and high half 1.
  return file_->Seek(static_cast<s32>(position_ & 0xFFFFFFFFu), static_cast<u32>(position_ >> 32), 0) != 0;
}

u32 FileCursor::Read(void* buffer, u32 count) {
  if (count == 0 || !SeekFile()) return 0;
  const u32 n = file_->ReadFull(buffer, count);
  position_ += n;
  return n;
}

bool FileCursor::ReadExact(void* buffer, u32 count) {
  if (count == 0) return true;
  // A short read may move the file itself; the next SeekFile makes up for it.
  if (!SeekFile() || file_->ReadFull(buffer, count) != count) return false;
  position_ += count;
  return true;
}
