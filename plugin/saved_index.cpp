/*
 * Converts a file description and its index entries to and from a fixed little-endian layout,
 * field by field, so struct padding and host byte order never reach the bytes. Encoding sizes the
 * block once, then writes each record at its own offset. Decoding checks the total size first,
 * reads into locals and assigns the caller's outputs only after the last read has succeeded. The
 * field order stands in both the writing and the reading code, so the two must change together,
 * along with the size constants.
 */
#include "plugin/saved_index.h"

#include <new>
#include <utility>

#include "streamparser/core/byte_reader.h"

namespace {

// Little-endian writer over a buffer the caller sized.
class ByteWriter {
 public:
  // Nothing here checks for the end of the buffer: each write moves p_ on, so the caller's size
  // must cover every field.
  explicit ByteWriter(u8* out) : p_(out) {}
  void U32(u32 v) {
    // Shifting the value makes the result independent of the host: 0x11223344 is written as 44 33
    // 22 11.
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<u8>(v >> (8 * i));
  }
  void U64(u64 v) {
    U32(static_cast<u32>(v));
    U32(static_cast<u32>(v >> 32));
  }

 private:
  u8* p_;
};

// Writes 25 words of 4 bytes, 100 in all, in the order ReadFrameInfo expects.
void WriteFrameInfo(const JQ_FRAME_INFO& f, ByteWriter* w) {
  w->U32(f.size);
  w->U32(f.frameType);
  w->U32(f.frameSubType);
  w->U32(f.encodeType);
  // The zero word keeps its place so that frameLength stays at offset 20.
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

// The 25 words of a saved frame info, by byte offset; false when fewer than
// kSavedFrameInfoBytes bytes are left.
bool ReadFrameInfo(ByteReader* r, JQ_FRAME_INFO* out) {
  // Zeroed first, because pFrame and pPayload are never assigned below and must come out null.
  JQ_FRAME_INFO f{};
  // The two pointer words carry no meaning in a saved block.
  u32 pointerWord = 0;
  // && runs left to right and stops at the first short read, so the order of the operands is the
  // byte layout.
  const bool ok = r->Le32(&f.size) &&           // 0
                  r->Le32(&f.frameType) &&      // 4
                  r->Le32(&f.frameSubType) &&   // 8
                  r->Le32(&f.encodeType) &&     // 12
                  r->Le32(&pointerWord) &&      // 16 pFrame
                  r->Le32(&f.frameLength) &&    // 20
                  r->Le32(&pointerWord) &&      // 24 pPayload
                  r->Le32(&f.payloadLength) &&  // 28
                  r->Le32(&f.frameSeq) &&       // 32
                  r->Le32(&f.scanMode) &&       // 36
                  r->Le32(&f.frameRate) &&      // 40
                  r->Le32(&f.width) &&          // 44
                  r->Le32(&f.height) &&         // 48
                  r->Le32(&f.sampleRate) &&     // 52
                  r->Le32(&f.bitsPerSample) &&  // 56
                  r->Le32(&f.channels) &&       // 60
                  r->Le32(&f.year) &&           // 64
                  r->Le32(&f.month) &&          // 68
                  r->Le32(&f.day) &&            // 72
                  r->Le32(&f.hour) &&           // 76
                  r->Le32(&f.minute) &&         // 80
                  r->Le32(&f.second) &&         // 84
                  r->Le32(&f.millisecond) &&    // 88
                  r->Le32(&f.time) &&           // 92
                  r->Le32(&f.frameStatus);      // 96
  if (ok) *out = f;
  return ok;
}

}  // namespace

void EncodeFileDesc(const JQ_FILE_DESC& desc, u8* out) {
  ByteWriter w(out);
  w.U64(desc.fileSize);
  // The cast keeps the bit pattern, so a negative value survives the round trip: -1 becomes eight
  // FF bytes and decodes to -1 again.
  w.U64(static_cast<u64>(desc.indexFinished));
  w.U64(static_cast<u64>(desc.modifyTime));
  w.U64(static_cast<u64>(desc.createTime));
  w.U32(desc.startTime);
  w.U32(desc.endTime);
}

// 8 + 4 + 4 + 100 + 4 = 120 bytes, the step EncodeSavedIndex advances by.
void EncodeIndexEntry(const JQ_INDEX_ENTRY& entry, u8* out) {
  ByteWriter w(out);
  w.U64(entry.fileOffset);
  w.U32(entry.headerLength);
  w.U32(entry.time);
  WriteFrameInfo(entry.info, &w);
  w.U32(entry.reserved);
}

bool DecodeFileDesc(const u8* data, size_t size, JQ_FILE_DESC* desc) {
  if (data == nullptr || desc == nullptr) return false;
  // size may exceed one head; DecodeSavedIndex passes the whole block and the bytes after the head
  // stay unread.
  ByteReader r(data, size);
  JQ_FILE_DESC d{};
  u64 finished = 0;
  u64 modifyTime = 0;
  u64 createTime = 0;
  const bool ok = r.Le64(&d.fileSize) &&   // 0
                  r.Le64(&finished) &&     // 8
                  r.Le64(&modifyTime) &&   // 16
                  r.Le64(&createTime) &&   // 24
                  r.Le32(&d.startTime) &&  // 32
                  r.Le32(&d.endTime);      // 36
  if (!ok) return false;
  d.indexFinished = static_cast<s64>(finished);
  d.modifyTime = static_cast<s64>(modifyTime);
  d.createTime = static_cast<s64>(createTime);
  *desc = d;
  return true;
}

bool DecodeIndexEntry(const u8* data, size_t size, JQ_INDEX_ENTRY* entry) {
  if (data == nullptr || entry == nullptr) return false;
  ByteReader r(data, size);
  JQ_INDEX_ENTRY e{};
  const bool ok = r.Le64(&e.fileOffset) &&       // 0
                  r.Le32(&e.headerLength) &&     // 8
                  r.Le32(&e.time) &&             // 12
                  ReadFrameInfo(&r, &e.info) &&  // 16
                  r.Le32(&e.reserved);           // 116
  if (!ok) return false;
  *entry = e;
  return true;
}

size_t SavedIndexEntryCount(size_t size) {
  // Also keeps the unsigned subtraction below from wrapping when size is under 40.
  if (size <= kSavedDescBytes) return 0;
  const size_t body = size - kSavedDescBytes;
  // For example, 280 bytes leave a body of 240 and give 2 entries; 281 leave 241 and give 0.
  return body % kSavedEntryBytes == 0 ? body / kSavedEntryBytes : 0;
}

std::vector<u8> EncodeSavedIndex(const JQ_FILE_DESC& desc, const std::vector<JQ_INDEX_ENTRY>& entries) {
  std::vector<u8> out;
  try {
    // With no entries this is a bare 40-byte head, which DecodeSavedIndex refuses.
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
    // n comes from the size actually supplied, so the allocation stays in proportion to the input.
    decoded.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  JQ_FILE_DESC head{};
  if (!DecodeFileDesc(data, size, &head)) return false;
  size_t pos = kSavedDescBytes;
  for (JQ_INDEX_ENTRY& e : decoded) {
    // size - pos cannot wrap, since n entries fit exactly: for 280 bytes, pos is 40 then 160, with
    // 240 then 120 bytes left.
    if (!DecodeIndexEntry(data + pos, size - pos, &e)) return false;
    pos += kSavedEntryBytes;
  }
  *desc = head;
  *entries = std::move(decoded);
  return true;
}
