#include "plugin/saved_index.h"

#include <new>
#include <utility>

namespace {

// Little-endian writer over a buffer the caller sized.
class ByteWriter {
 public:
  explicit ByteWriter(u8* out) : p_(out) {}
  void U32(u32 v) {
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<u8>(v >> (8 * i));
  }
  void U64(u64 v) {
    U32(static_cast<u32>(v));
    U32(static_cast<u32>(v >> 32));
  }

 private:
  u8* p_;
};

// Little-endian reader; the caller checks the size before reading.
class ByteReader {
 public:
  explicit ByteReader(const u8* in) : p_(in) {}
  u32 U32() {
    u32 v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<u32>(*p_++) << (8 * i);
    return v;
  }
  u64 U64() {
    const u64 low = U32();
    return low | static_cast<u64>(U32()) << 32;
  }

 private:
  const u8* p_;
};

void WriteFrameInfo(const JQ_FRAME_INFO& f, ByteWriter* w) {
  w->U32(f.size);
  w->U32(f.frameType);
  w->U32(f.frameSubType);
  w->U32(f.encodeType);
  w->U32(0);  // pFrame
  w->U32(f.frameLength);
  w->U32(0);  // pPayload
  w->U32(f.payloadLength);
  w->U32(f.frameSeq);
  w->U32(f.scanMode);
  w->U32(f.frameRate);
  w->U32(f.width);
  w->U32(f.height);
  w->U32(f.sampleRate);
  w->U32(f.bitsPerSample);
  w->U32(f.channels);
  w->U32(f.year);
  w->U32(f.month);
  w->U32(f.day);
  w->U32(f.hour);
  w->U32(f.minute);
  w->U32(f.second);
  w->U32(f.millisecond);
  w->U32(f.time);
  w->U32(f.frameStatus);
}

void ReadFrameInfo(ByteReader* r, JQ_FRAME_INFO* out) {
  JQ_FRAME_INFO& f = *out;
  f = JQ_FRAME_INFO{};
  f.size = r->U32();
  f.frameType = r->U32();
  f.frameSubType = r->U32();
  f.encodeType = r->U32();
  (void)r->U32();  // pFrame: meaningless in a saved block
  f.frameLength = r->U32();
  (void)r->U32();  // pPayload
  f.payloadLength = r->U32();
  f.frameSeq = r->U32();
  f.scanMode = r->U32();
  f.frameRate = r->U32();
  f.width = r->U32();
  f.height = r->U32();
  f.sampleRate = r->U32();
  f.bitsPerSample = r->U32();
  f.channels = r->U32();
  f.year = r->U32();
  f.month = r->U32();
  f.day = r->U32();
  f.hour = r->U32();
  f.minute = r->U32();
  f.second = r->U32();
  f.millisecond = r->U32();
  f.time = r->U32();
  f.frameStatus = r->U32();
}

}  // namespace

void EncodeFileDesc(const JQ_FILE_DESC& desc, u8* out) {
  ByteWriter w(out);
  w.U64(desc.fileSize);
  w.U64(static_cast<u64>(desc.indexFinished));
  w.U64(static_cast<u64>(desc.modifyTime));
  w.U64(static_cast<u64>(desc.createTime));
  w.U32(desc.startTime);
  w.U32(desc.endTime);
}

void EncodeIndexEntry(const JQ_INDEX_ENTRY& entry, u8* out) {
  ByteWriter w(out);
  w.U64(entry.fileOffset);
  w.U32(entry.headerLength);
  w.U32(entry.time);
  WriteFrameInfo(entry.info, &w);
  w.U32(entry.reserved);
}

bool DecodeFileDesc(const u8* data, size_t size, JQ_FILE_DESC* desc) {
  if (data == nullptr || desc == nullptr || size < kSavedDescBytes) return false;
  ByteReader r(data);
  desc->fileSize = r.U64();
  desc->indexFinished = static_cast<s64>(r.U64());
  desc->modifyTime = static_cast<s64>(r.U64());
  desc->createTime = static_cast<s64>(r.U64());
  desc->startTime = r.U32();
  desc->endTime = r.U32();
  return true;
}

bool DecodeIndexEntry(const u8* data, size_t size, JQ_INDEX_ENTRY* entry) {
  if (data == nullptr || entry == nullptr || size < kSavedEntryBytes) return false;
  ByteReader r(data);
  *entry = JQ_INDEX_ENTRY{};
  entry->fileOffset = r.U64();
  entry->headerLength = r.U32();
  entry->time = r.U32();
  ReadFrameInfo(&r, &entry->info);
  entry->reserved = r.U32();
  return true;
}

size_t SavedIndexEntryCount(size_t size) {
  if (size <= kSavedDescBytes) return 0;
  const size_t body = size - kSavedDescBytes;
  return body % kSavedEntryBytes == 0 ? body / kSavedEntryBytes : 0;
}

std::vector<u8> EncodeSavedIndex(const JQ_FILE_DESC& desc, const std::vector<JQ_INDEX_ENTRY>& entries) {
  std::vector<u8> out;
  try {
    out.resize(kSavedDescBytes + kSavedEntryBytes * entries.size());
  } catch (const std::bad_alloc&) {
    return {};
  }
  EncodeFileDesc(desc, out.data());
  u8* p = out.data() + kSavedDescBytes;
  for (const JQ_INDEX_ENTRY& e : entries) {
    EncodeIndexEntry(e, p);
    p += kSavedEntryBytes;
  }
  return out;
}

bool DecodeSavedIndex(const u8* data, size_t size, JQ_FILE_DESC* desc, std::vector<JQ_INDEX_ENTRY>* entries) {
  if (data == nullptr || desc == nullptr || entries == nullptr) return false;
  const size_t n = SavedIndexEntryCount(size);
  if (n == 0) return false;
  std::vector<JQ_INDEX_ENTRY> decoded;
  try {
    decoded.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  JQ_FILE_DESC head{};
  if (!DecodeFileDesc(data, size, &head)) return false;
  size_t pos = kSavedDescBytes;
  for (JQ_INDEX_ENTRY& e : decoded) {
    if (!DecodeIndexEntry(data + pos, size - pos, &e)) return false;
    pos += kSavedEntryBytes;
  }
  *desc = head;
  *entries = std::move(decoded);
  return true;
}
