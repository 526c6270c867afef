#include "streamparser/stream/avi_file.h"

#include <algorithm>
#include <new>

#include "streamparser/core/limits.h"

namespace {

constexpr u32 kWindowBytes = sp_limits::kFileBlockBytes;
constexpr u32 kVideoKey = 0;
constexpr u32 kVideoOther = 1;
constexpr s32 kStopped = -1;

u32 LoadLe32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

u32 LoadBe32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// A chunk's size with its pad byte.
u64 Padded(u32 size) { return static_cast<u64>(size) + (size & 1u); }

}  // namespace

IFileAnalzyer* CreateAviFile(u32 /*param*/) { return new (std::nothrow) CAviFile(); }

CAviFile::~CAviFile() {
  frameFile_.Close();
  frameCopies_.Clear();
  delete esParser_;
}

bool CAviFile::Window::Allocate() {
  bytes_.reset(new (std::nothrow) u8[kWindowBytes]);
  return bytes_ != nullptr;
}

const u8* CAviFile::Window::Get(u64 offset, u32 n) {
  if (offset >= start_ && offset - start_ <= length_ && n <= length_ - (offset - start_)) {
    return bytes_.get() + (offset - start_);
  }
  if (n > kWindowBytes) return nullptr;
  FileCursor cursor(file_);
  cursor.SeekTo(offset);
  length_ = cursor.Read(bytes_.get(), kWindowBytes);
  start_ = offset;
  return n <= length_ ? bytes_.get() : nullptr;
}

bool CAviFile::Window::ReadExact(u64 offset, u8* out, u32 n) {
  FileCursor cursor(file_);
  cursor.SeekTo(offset);
  return cursor.ReadExact(out, n);
}

s32 CAviFile::Parse(CSPFile* file, IIndexCallBack* sink) {
  if (file == nullptr) return SP_ERR_PARAM;
  sink_ = sink;
  fileSize_.store(file->GetSize(), std::memory_order_relaxed);
  reader_ = FileCursor(file);
  frameFile_.Close();
  frameFile_.Open(file->GetName().c_str(), 0);

  reader_.SeekTo(avi::kRiffHeaderBytes);  // "RIFF", its size and "AVI " are not checked
  u64 headerEnd = 0;
  const s32 header = ReadHeaderList(&headerEnd);
  if (header != SP_OK) return header;
  delete esParser_;
  esParser_ = avi::CreateESParser(headers_.videoCodec);

  if (stopFlag_.load(std::memory_order_relaxed)) return kStopped;
  u64 moviAt = 0;
  const s32 found = FindMovi(headerEnd, &moviAt);
  if (found != SP_OK) return found;
  u8 moviHeader[avi::kListHeaderBytes];
  reader_.SeekTo(moviAt);
  if (!reader_.ReadExact(moviHeader, sizeof moviHeader)) return SP_ERR_NO_STRUCTURE;
  const u64 moviEnd = MoviEnd(moviAt, LoadLe32(moviHeader + 4));

  u64 indexAt = 0;
  u64 indexSize = 0;
  // A file flagged as indexed whose index is missing or empty (a recording cut short)
  // still has its chunks: they are walked.
  if (headers_.HasIndex() && FindIndex(moviEnd, &indexAt, &indexSize)) {
    return FollowIndex(moviAt, indexAt, indexSize);
  }
  return WalkChunks(moviAt, moviEnd);
}

s32 CAviFile::ReadHeaderList(u64* end) {
  u8 head[avi::kListHeaderBytes];  // "LIST", size, "hdrl"
  if (!reader_.ReadExact(head, sizeof head)) return SP_ERR_NO_STRUCTURE;
  headerListSize_ = static_cast<u64>(LoadLe32(head + 4)) + avi::kChunkHeaderBytes;
  // The list must hold the main header, and the file must hold the list.
  const u64 fileSize = fileSize_.load(std::memory_order_relaxed);
  if (headerListSize_ < avi::kStreamListsAt || headerListSize_ > fileSize) return SP_ERR_NO_STRUCTURE;
  // The main header chunk and the stream lists; a list that claims very much is read in part.
  const u64 bodyBytes =
      std::min<u64>(headerListSize_ - avi::kListHeaderBytes, sp_limits::kMaxAviHeaderListBytes);
  std::unique_ptr<u8[]> body(new (std::nothrow) u8[bodyBytes]);
  if (!body) return SP_ERR_MEMORY;
  if (!reader_.ReadExact(body.get(), static_cast<u32>(bodyBytes))) return SP_ERR_NO_STRUCTURE;
  if (!headers_.ReadBody(ByteReader(body.get(), static_cast<size_t>(bodyBytes)))) return SP_ERR_NO_STRUCTURE;
  *end = avi::kRiffHeaderBytes + headerListSize_;
  return SP_OK;
}

s32 CAviFile::FindMovi(u64 from, u64* moviAt) {
  u64 at = from;
  for (;;) {
    if (stopFlag_.load(std::memory_order_relaxed)) return kStopped;
    u8 head[avi::kListHeaderBytes];
    reader_.SeekTo(at);
    position_.store(at, std::memory_order_relaxed);
    // The end of the file before 'movi': the file has no movie data.
    if (!reader_.ReadExact(head, sizeof head)) return SP_ERR_NO_STRUCTURE;
    if (LoadBe32(head) == avi::kLIST && LoadBe32(head + 8) == avi::kMovi) {
      *moviAt = at;
      return SP_OK;
    }
    // Every chunk or list moves the search on by its header and its padded size.
    at += avi::kChunkHeaderBytes + Padded(LoadLe32(head + 4));
  }
}

u64 CAviFile::MoviEnd(u64 moviAt, u32 moviSize) const {
  const u64 fileSize = fileSize_.load(std::memory_order_relaxed);
  const u64 dataAt = moviAt + avi::kChunkHeaderBytes;
  if (moviSize == 0) return fileSize;
  return std::min(dataAt + Padded(moviSize), fileSize);
}

bool CAviFile::FindIndex(u64 moviEnd, u64* dataAt, u64* size) {
  u8 head[avi::kChunkHeaderBytes];
  reader_.SeekTo(moviEnd);
  if (!reader_.ReadExact(head, sizeof head) || LoadBe32(head) != avi::kIdx1) return false;
  *dataAt = moviEnd + avi::kChunkHeaderBytes;
  // An index that claims more than the file holds is read as far as the file goes.
  const u64 fileSize = fileSize_.load(std::memory_order_relaxed);
  *size = *dataAt < fileSize ? std::min<u64>(LoadLe32(head + 4), fileSize - *dataAt) : 0;
  return *size >= avi::kIndexEntryBytes;
}

s32 CAviFile::FollowIndex(u64 moviAt, u64 dataAt, u64 size) {
  // Relative offsets count from the list's "movi" type field.
  const u64 moviBase = moviAt + avi::kChunkHeaderBytes;
  walking_.store(false, std::memory_order_relaxed);
  indexSize_.store(size, std::memory_order_relaxed);
  indexBytesRead_.store(0, std::memory_order_relaxed);
  // Entries and frames lie in different places of the file: each has a handle and a window.
  CSPFile frameFile;
  if (frameFile.Open(reader_.File()->GetName().c_str(), 0) == 0) return SP_ERR_OPEN;
  Window entries(reader_.File());
  Window frames(&frameFile);
  if (!entries.Allocate() || !frames.Allocate()) return SP_ERR_MEMORY;
  // Whole entries only: a part entry at the end of the index is not one.
  for (u64 read = 0; avi::kIndexEntryBytes <= size - read; read += avi::kIndexEntryBytes) {
    if (stopFlag_.load(std::memory_order_relaxed)) return SP_OK;
    const u8* e = entries.Get(dataAt + read, avi::kIndexEntryBytes);
    if (e == nullptr) return SP_OK;  // the file ended inside the index
    ByteReader entry(e, avi::kIndexEntryBytes);
    u32 id = 0, flags = 0, offset = 0, length = 0;
    if (!entry.FourCC(&id) || !entry.Le32(&flags) || !entry.Le32(&offset) || !entry.Le32(&length))
      return SP_OK;
    if (firstEntry_) {
      relativeOffsets_ = !(offset > moviBase);
      firstEntry_ = false;
    }
    const u64 frameOffset = offset + (relativeOffsets_ ? moviBase : 0);
    indexBytesRead_.store(read + avi::kIndexEntryBytes, std::memory_order_relaxed);
    // Frames in the file are reported in file order: an entry that points back before the
    // last of them is not one of this file's.
    if (frameOffset < lastFrameOffset_) continue;
    const s32 r = Report(id, frameOffset, length, &flags, &frames);
    if (r != SP_OK) return r;
  }
  return SP_OK;
}

s32 CAviFile::WalkChunks(u64 moviAt, u64 moviEnd) {
  walking_.store(true, std::memory_order_relaxed);
  Window chunks(reader_.File());
  if (!chunks.Allocate()) return SP_ERR_MEMORY;
  u64 at = moviAt + avi::kListHeaderBytes;
  while (at < moviEnd && avi::kChunkHeaderBytes <= moviEnd - at) {
    if (stopFlag_.load(std::memory_order_relaxed)) break;
    const u8* head = chunks.Get(at, avi::kChunkHeaderBytes);
    if (head == nullptr) break;
    const u32 id = LoadBe32(head);
    const u32 size = LoadLe32(head + 4);
    position_.store(at + avi::kChunkHeaderBytes, std::memory_order_relaxed);
    const s32 r = Report(id, at, size, nullptr, &chunks);
    if (r != SP_OK) return r;
    at += avi::kChunkHeaderBytes + Padded(size);
  }
  position_.store(fileSize_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return SP_OK;
}

s32 CAviFile::Report(u32 id, u64 frameOffset, u32 size, const u32* indexFlags, Window* frames) {
  const u32 kind = avi::ChunkKind(id);
  // An empty video or audio chunk (a writer's mark for a dropped or delayed picture)
  // holds no frame.
  if (kind != avi::kKindOther && size == 0) return SP_OK;
  SP_FRAME_INFO rec{};
  rec.frameType = kind;
  headers_.Describe(kind, &rec);
  headers_.Number(kind, &rec);
  rec.streamType = avi::kStreamType;
  const u64 frameLength = static_cast<u64>(size) + avi::kChunkHeaderBytes;
  rec.payloadLength = size;
  rec.frameLength = static_cast<u32>(std::min<u64>(frameLength, UINT32_MAX));

  // A chunk the file cannot hold, or larger than any frame, is reported without its bytes.
  const u64 fileSize = fileSize_.load(std::memory_order_relaxed);
  const bool fits = frameOffset <= fileSize && frameLength <= fileSize - frameOffset &&
                    frameLength <= sp_limits::kMaxFrameBytes;
  const u8* bytes = nullptr;
  if (fits) {
    lastFrameOffset_ = frameOffset;
    parseCopies_.Clear();
    bytes = frames->Get(frameOffset, static_cast<u32>(frameLength));
    if (bytes == nullptr && frameLength > kWindowBytes) {
      // Larger than a window: read into a copy of its own.
      u8* copy = parseCopies_.Allocate(static_cast<u32>(frameLength));
      if (copy == nullptr) return SP_ERR_MEMORY;
      if (frames->ReadExact(frameOffset, copy, static_cast<u32>(frameLength))) bytes = copy;
    }
  }
  if (bytes == nullptr) {
    rec.frameStatus = SP_STATUS_SEARCHED;  // short reads never hand out stale bytes
  } else {
    rec.pFrame = const_cast<u8*>(bytes);
    rec.pPayload = rec.pFrame + avi::kChunkHeaderBytes;
  }

  if (kind == avi::kKindVideo) {
    if (indexFlags != nullptr) {
      rec.frameSubType = (*indexFlags & avi::kIndexKeyFrame) != 0 ? kVideoKey : kVideoOther;
    } else if (esParser_ != nullptr && rec.pPayload != nullptr) {
      rec.frameSubType = static_cast<u32>(esParser_->GetFrameType(rec.pPayload, static_cast<s32>(size)));
    }
  }
  SP_INDEX_INFO index{};
  index.frameOffset = frameOffset;
  index.payloadOffset = frameOffset + avi::kChunkHeaderBytes;
  if (sink_ != nullptr) sink_->OnIndex(&index, &rec);
  return SP_OK;
}

s32 CAviFile::GetProgress(s32* percent) {
  if (percent == nullptr) return SP_ERR_PARAM;
  u64 done = 0;
  u64 whole = 0;
  if (walking_.load(std::memory_order_relaxed)) {
    done = position_.load(std::memory_order_relaxed);
    whole = fileSize_.load(std::memory_order_relaxed);
  } else if (headers_.HasIndex()) {
    done = indexBytesRead_.load(std::memory_order_relaxed);
    whole = indexSize_.load(std::memory_order_relaxed);
  } else {
    done = position_.load(std::memory_order_relaxed);
    whole = fileSize_.load(std::memory_order_relaxed);
  }
  if (whole == 0) return SP_ERR_NO_SIZE;
  *percent = static_cast<s32>(std::min<u64>(done, whole) * 100 / whole);
  return SP_OK;
}

s32 CAviFile::GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) {
  return FetchIndexedFrame(&frameFile_, &frameCopies_, index, frame);
}
