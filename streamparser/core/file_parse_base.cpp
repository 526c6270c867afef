// Stream-format file indexing over CLogicData.
#include "streamparser/core/file_parse_base.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/sp_thread.h"
#include "streamparser/core/file_cursor.h"

namespace {

// Read buffers start on a page: the kernel copies into a destination that is not
// cache-line aligned several times slower.
constexpr size_t kPage = 4096;
constexpr std::align_val_t kReadBufferAlign{kPage};

// Read-ahead shape: two chunks of four blocks. Chunks of 256 KiB to 4 MiB, two to
// three of them, measured within the machine's noise of each other (bench_zrav_index
// --chunk --chunks); none was faster on every run, so the shape stays.
std::atomic<u32> gChunkBytes{4 * sp_limits::kFileBlockBytes};
std::atomic<u32> gChunkCount{2};

struct AlignedFree {
  void operator()(u8* p) const { ::operator delete[](p, kReadBufferAlign); }
};
using ReadBuffer = std::unique_ptr<u8[], AlignedFree>;

// Read buffers kept for the next file: a fresh buffer costs a page fault per
// page on its first fill, a kept one is already mapped. Bounded in number.
class ReadBufferPool {
 public:
  static ReadBufferPool& Instance() {
    static ReadBufferPool pool;
    return pool;
  }

  // A buffer of at least bytes (a multiple of the page size); *capacity is its size.
  ReadBuffer Acquire(size_t bytes, size_t* capacity) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < kept_.size(); ++i) {
        if (kept_[i].capacity >= bytes) {
          *capacity = kept_[i].capacity;
          ReadBuffer buffer = std::move(kept_[i].bytes);
          kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
          return buffer;
        }
      }
    }
    *capacity = bytes;
    return ReadBuffer(new (kReadBufferAlign, std::nothrow) u8[bytes]);
  }

  void Release(ReadBuffer buffer, size_t capacity) {
    if (!buffer) return;
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      kept_.push_back({std::move(buffer), capacity});
    } catch (const std::bad_alloc&) {
      return;  // the buffer was not moved from; it is freed here
    }
    // Over the bound the smallest buffer goes: the large ones serve every file.
    if (kept_.size() > kMaxKept) {
      auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                       [](const Kept& a, const Kept& b) { return a.capacity < b.capacity; });
      kept_.erase(smallest);
    }
  }

 private:
  struct Kept {
    ReadBuffer bytes;
    size_t capacity;
  };
  // One parse's worth of chunks (8 MiB at most, held for the life of the process).
  static constexpr size_t kMaxKept = 2;
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

size_t RoundUpToPage(u64 bytes) { return static_cast<size_t>((bytes + kPage - 1) / kPage * kPage); }

// Reads a file ahead of the parser on a thread of its own, so that reading
// overlaps parsing. The reader fills chunks with one read each and the parser
// takes them block by block. Blocks come out in file order; a block handed out
// stays untouched until the next call of Next. A file that fits in one chunk,
// or a reader without its thread, is read block by block in the caller's thread.
class BlockReader : public CSPThread {
 public:
  static constexpr u32 kBlock = CFileParseBase::kReadBlockSize;

  BlockReader(CSPFile* file, const std::atomic<bool>* stopped) : file_(file), stopped_(stopped) {}
  ~BlockReader() override {
    Finish();
    for (Chunk& chunk : chunks_) ReadBufferPool::Instance().Release(std::move(chunk.bytes), chunk.capacity);
  }

  // Buffers sized to the file: a small file gets one chunk of its own size (a
  // few pages more, so a file that grows a little is still read in one go).
  bool Allocate(u64 fileSize) {
    const u32 chunkBytes =
        std::max<u32>(gChunkBytes.load(std::memory_order_relaxed), static_cast<u32>(kPage));
    const u32 count = std::clamp<u32>(gChunkCount.load(std::memory_order_relaxed), 2, kMaxChunks);
    const size_t wanted = std::min<size_t>(RoundUpToPage(chunkBytes), RoundUpToPage(fileSize + kPage));
    chunkCount_ = fileSize < wanted ? 1 : count;
    for (u32 k = 0; k < chunkCount_; ++k) {
      Chunk& chunk = chunks_[k];
      chunk.bytes = ReadBufferPool::Instance().Acquire(wanted, &chunk.capacity);
      if (!chunk.bytes) return false;
    }
    readBytes_ = static_cast<u32>(wanted);  // a pooled buffer may be larger than asked for
    return true;
  }

  // Starts reading ahead when there is more than one chunk; otherwise the blocks are read in Next.
  void StartReading() { threaded_ = chunkCount_ > 1 && Start(); }

  // The next block (at most kBlock bytes) and its length; 0 at the end of the
  // file, after a read error or a stop.
  u32 Next(u8** block) {
    if (!threaded_) {
      if (stopped_->load(std::memory_order_relaxed)) return 0;
      *block = chunks_[0].bytes.get();
      return file_->Read(*block, std::min(kBlock, readBytes_));
    }
    if (!handedOut_ || offset_ >= chunks_[next_].length) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (handedOut_) {
        // Every block of this chunk has been parsed: the reader may fill it again.
        chunks_[next_].full = false;
        next_ = (next_ + 1) % chunkCount_;
        changed_.notify_all();
      }
      changed_.wait(lock, [&] { return chunks_[next_].full; });
      handedOut_ = true;
      offset_ = 0;
    }
    const Chunk& chunk = chunks_[next_];
    if (chunk.length == 0) return 0;
    const u32 n = std::min(kBlock, chunk.length - offset_);
    *block = chunk.bytes.get() + offset_;
    offset_ += n;
    return n;
  }

  // Ends the reader thread and waits for it.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      changed_.notify_all();
    }
    Join();
  }

  u32 Run() override {
    for (u32 k = 0;; k = (k + 1) % chunkCount_) {
      Chunk& chunk = chunks_[k];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return quit_ || !chunk.full; });
        if (quit_) return 0;
      }
      // The stop flag is looked at before every read.
      const u32 n =
          stopped_->load(std::memory_order_relaxed) ? 0 : file_->Read(chunk.bytes.get(), readBytes_);
      std::lock_guard<std::mutex> lock(mutex_);
      chunk.length = n;
      chunk.full = true;
      changed_.notify_all();
      if (n == 0) return 0;
    }
  }

 private:
  struct Chunk {
    ReadBuffer bytes;
    size_t capacity = 0;
    u32 length = 0;
    bool full = false;  // read and not yet released by the parser
  };
  static constexpr u32 kMaxChunks = 8;

  CSPFile* file_;
  const std::atomic<bool>* stopped_;
  bool threaded_ = false;
  u32 chunkCount_ = 0;
  u32 readBytes_ = 0;  // bytes asked for by each read of a chunk
  std::mutex mutex_;
  std::condition_variable changed_;
  Chunk chunks_[kMaxChunks];
  // parser side: the chunk being handed out and the offset of its next block
  u32 next_ = 0;
  u32 offset_ = 0;
  bool handedOut_ = false;
  bool quit_ = false;
};

}  // namespace

void CFileParseBase::SetReadAhead(u32 chunkBytes, u32 chunks) {
  gChunkBytes.store(chunkBytes, std::memory_order_relaxed);
  gChunkCount.store(chunks, std::memory_order_relaxed);
}

// Under AddressSanitizer every copy is a block of its own size, so a read past a copy is seen.
#if defined(__SANITIZE_ADDRESS__)
#define JQ_EXACT_FRAME_COPIES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JQ_EXACT_FRAME_COPIES 1
#endif
#endif
#ifndef JQ_EXACT_FRAME_COPIES
#define JQ_EXACT_FRAME_COPIES 0
#endif

u8* FrameCopyList::Allocate(u32 n) {
  const u32 size = n == 0 ? 1 : n;
  Block block{nullptr, size};
#if !JQ_EXACT_FRAME_COPIES
  // A spare block of the last round that fits without wasting more than half of it.
  for (size_t i = spare_.size(); i-- > 0;) {
    if (spare_[i].size >= size && spare_[i].size / 2 <= size) {
      block = std::move(spare_[i]);
      spare_[i] = std::move(spare_.back());
      spare_.pop_back();
      break;
    }
  }
#endif
  if (!block.bytes) block.bytes.reset(new (std::nothrow) u8[size]);
  if (!block.bytes) return nullptr;
  try {
    blocks_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return blocks_.back().bytes.get();
}

void FrameCopyList::Clear() {
  // Only this round's blocks are kept: what the next round may reuse is bounded by what
  // this one needed.
  spare_ = std::move(blocks_);
  blocks_.clear();
}

u8* FrameCopyList::Add(const u8* bytes, u32 n) {
  if (bytes == nullptr && n != 0) return nullptr;
  u8* block = Allocate(n);
  if (block != nullptr && n != 0) std::memcpy(block, bytes, n);
  return block;
}

CFileParseBase::CFileParseBase(IStreamAnalzyer* streamParser) : streamParser_(streamParser) {}

CFileParseBase::~CFileParseBase() {
  delete streamParser_;
  streamParser_ = nullptr;
  frameFile_.Close();
  frameCopies_.Clear();
}

s32 CFileParseBase::Parse(CSPFile* file, IIndexCallBack* sink) {
  if (file == nullptr) return SP_ERR_PARAM;
  // Without its stream parser nothing could be indexed; an empty index must
  // not pass for a finished one.
  if (streamParser_ == nullptr) return SP_ERR_MEMORY;
  BlockReader reader(file, &stopped_);
  if (!reader.Allocate(file->GetSize())) return SP_ERR_MEMORY;
  if (data_.Alloc(kReadBlockSize) != SP_OK) return SP_ERR_MEMORY;
  if (streamParser_->Init() != SP_OK) return SP_ERR_MEMORY;

  sink_ = sink;
  fileSize_.store(static_cast<s64>(file->GetSize()), std::memory_order_relaxed);
  bytesRead_.store(0, std::memory_order_relaxed);
  frameFile_.Close();
  frameFile_.Open(file->GetName().c_str(), 0);

  s32 result = SP_OK;
  bool failed = false;  // the view could not take a block: the index ends with 13
  reader.StartReading();
  u8* block = nullptr;
  while (!stopped_.load(std::memory_order_relaxed)) {
    const u32 n = reader.Next(&block);
    if (n == 0) break;  // end of file, read error or stop
    if (data_.SetInput(block, static_cast<s32>(n)) != SP_OK) {
      failed = true;
      break;
    }
    result = streamParser_->Parse(&data_, this);
    bytesRead_.fetch_add(n, std::memory_order_relaxed);
  }
  reader.Finish();

  // End of data: the parser sees exactly the bytes it kept and delivers what it still holds.
  if (data_.SetInput(nullptr, 0) == SP_OK) streamParser_->Flush(&data_, this);
  // The flush: four 0xFF bytes close the last frame of the end-searching formats.
  u8 flush[kFlushBytes];
  std::memset(flush, 0xFF, kFlushBytes);
  if (data_.SetInput(flush, static_cast<s32>(kFlushBytes)) == SP_OK) {
    flushFrom_ = data_.BaseOffset() + data_.Length() - static_cast<s64>(kFlushBytes);
    result = streamParser_->Parse(&data_, this);
    flushFrom_ = -1;
  } else {
    failed = true;
  }

  // The records are gone with the last callback; the view's buffer is not needed any more.
  data_.Reset();
  bytesRead_.store(fileSize_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return failed ? SP_ERR_MEMORY : result;
}

s32 CFileParseBase::OnFrame(SP_FRAME_INFO* frame) {
  // The file is read from offset 0 and nothing is skipped, so stream offsets are file offsets.
  SP_INDEX_INFO index{};
  s64 payloadOffset = 0;
  s64 frameOffset = 0;
  data_.GetFrameOffsets(&payloadOffset, &frameOffset);
  index.payloadOffset = static_cast<u64>(payloadOffset);
  index.frameOffset = static_cast<u64>(frameOffset);
  if (sink_ == nullptr || frame == nullptr) return 0;
  if (flushFrom_ >= 0 && frameOffset + static_cast<s64>(frame->frameLength) > flushFrom_) {
    // The 0xFF bytes after the last block are not the file's: a frame whose searched end
    // reaches into them (a trailer cut by the end of the file) ends at the file's end.
    SP_FRAME_INFO cut = *frame;
    cut.frameLength = static_cast<u32>(std::max<s64>(flushFrom_ - frameOffset, 0));
    const s64 payloadRoom = std::max<s64>(flushFrom_ - payloadOffset, 0);
    if (cut.payloadLength > payloadRoom) cut.payloadLength = static_cast<u32>(payloadRoom);
    sink_->OnIndex(&index, &cut);
    return 0;
  }
  sink_->OnIndex(&index, frame);
  return 0;
}

s32 CFileParseBase::GetProgress(s32* percent) {
  if (percent == nullptr) return SP_ERR_PARAM;
  const s64 size = fileSize_.load(std::memory_order_relaxed);
  if (size <= 0) return SP_ERR_NO_SIZE;
  const double share =
      static_cast<double>(bytesRead_.load(std::memory_order_relaxed)) * 100.0 / static_cast<double>(size);
  // A file that grows while it is read must not report more than all of it.
  *percent = share >= 100.0 ? 100 : static_cast<s32>(share);
  return SP_OK;
}

s32 CFileParseBase::GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) {
  return FetchIndexedFrame(&frameFile_, &frameCopies_, index, frame);
}

s32 FetchIndexedFrame(CSPFile* file, FrameCopyList* copies, const SP_INDEX_INFO* index,
                      SP_FRAME_INFO* frame) {
  copies->Clear();
  if (index == nullptr || frame == nullptr || frame->frameLength == 0) return SP_ERR_PARAM;
  const u64 frameOffset = index->frameOffset;
  const u64 length = frame->frameLength;
  // The record comes from the caller: its length and offsets are checked
  // against the frame limit and the file before anything is allocated or read.
  if (length > sp_limits::kMaxFrameBytes) return SP_ERR_PARAM;
  if (index->payloadOffset < frameOffset || index->payloadOffset - frameOffset > length) return SP_ERR_PARAM;
  const u64 fileSize = file->GetSize();
  if (frameOffset > fileSize || length > fileSize - frameOffset) return SP_ERR_PARAM;
  u8* copy = copies->Allocate(static_cast<u32>(length));
  if (copy == nullptr) return SP_ERR_MEMORY;
  FileCursor cursor(file);
  cursor.SeekTo(frameOffset);
  if (!cursor.ReadExact(copy, static_cast<u32>(length))) {
    // Never hand out bytes that were not read.
    copies->Clear();
    return SP_ERR_PARAM;
  }
  frame->pFrame = copy;
  frame->pPayload = copy + (index->payloadOffset - frameOffset);
  return SP_OK;
}
