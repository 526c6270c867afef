#include "plugin/cut_file.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/jq_file.h"

using JQ_SOFT_BASE::CJQFile;

namespace {

// Writes all n bytes; false when the file takes fewer (a full disk, a size limit, an I/O error).
bool WriteAll(CJQFile* file, const u8* bytes, u32 n) {
  while (n > 0) {
    const u32 written = file->Write(bytes, n);
    if (written == 0) return false;
    bytes += written;
    n -= written;
  }
  return true;
}

// Copies length bytes of source from start to output.
bool CopyRange(CJQFile* source, CJQFile* output, u64 start, u64 length) {
  u32 high = 0;
  u32 low = 0;
  source->GetSize(&high, &low);
  const u64 size = static_cast<u64>(high) << 32 | low;
  // The file may have been cut short since it was indexed.
  if (start > size || length > size - start) return false;
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[kCutBlockBytes]);
  if (buffer == nullptr) return false;
  source->Seek(static_cast<u32>(start), static_cast<s32>(static_cast<u32>(start >> 32)), JQ_FILE_BEGIN);
  while (length > 0) {
    const u32 want = static_cast<u32>(std::min<u64>(length, kCutBlockBytes));
    if (source->ReadFull(buffer.get(), want) != want) return false;
    if (!WriteAll(output, buffer.get(), want)) return false;
    length -= want;
  }
  return true;
}

}  // namespace

s32 CCutFile::Cut(u32 from, u32 to, const char* source, const char* output) {
  if (queue_ == nullptr || source == nullptr || output == nullptr) return 0;
  u64 start = 0;
  u64 length = 0;
  if (queue_->CutRange(from, to, &start, &length) == 0) return 0;
  CJQFile in;
  if (in.Open(source, JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, JQ_FILE_ATTRIBUTE_NORMAL) == 0) {
    return 0;
  }
  // Held open for reading without write sharing, the source cannot be the file
  // created here: the same path, another path, a link or a hard link to it fail.
  CJQFile out;
  if (out.Open(output, JQ_GENERIC_WRITE, JQ_FILE_SHARE_WRITE, JQ_CREATE_ALWAYS, JQ_FILE_ATTRIBUTE_NORMAL) ==
      0) {
    return 0;
  }
  const bool copied = CopyRange(&in, &out, start, length);
  out.Close();
  if (!copied) {
    // A broken clip is not left behind as if it were one.
    CJQFile::RemoveFile(output);
    return 0;
  }
  return 1;
}
