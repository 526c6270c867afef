// Stream-format file indexing over CLogicData.
#include "streamparser/core/file_parse_base.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "base/sp_thread.h"
#include "streamparser/core/file_cursor.h"

namespace {

// Read buffers start on a page: the kernel copies into a destination that is not
// cache-line aligned several times slower.
constexpr std::align_val_t kReadBufferAlign{4096};

struct AlignedFree {
  void operator()(u8* p) const { ::operator delete[](p, kReadBufferAlign); }
};

// Reads a file ahead of the parser on a thread of its own, so that reading
// overlaps parsing. The reader fills chunks of several blocks with one read each
// and the parser takes them block by block, so the two threads meet once per
// chunk rather than once per block. Blocks come out in file order; a block handed
// out stays untouched until the next call of Next. Without its thread it reads
// block by block in the caller's thread.
class BlockReader : public CSPThread {
 public:
  static constexpr u32 kBlock = CFileParseBase::kReadBlockSize;
  static constexpr u32 kChunk = 4 * kBlock;

  BlockReader(CSPFile* file, const std::atomic<bool>* stopped) : file_(file), stopped_(stopped) {}
  ~BlockReader() override { Finish(); }

  bool Allocate() {
    for (Chunk& chunk : chunks_) {
      chunk.bytes.reset(new (kReadBufferAlign, std::nothrow) u8[kChunk]);
      if (!chunk.bytes) return false;
    }
    return true;
  }

  // Starts reading ahead; without a thread the blocks are read in Next.
  void StartReading() { threaded_ = Start(); }

  // The next block (at most kBlock bytes) and its length; 0 at the end of the
  // file, after a read error or a stop.
  u32 Next(u8** block) {
    if (!threaded_) {
      if (stopped_->load(std::memory_order_relaxed)) return 0;
      *block = chunks_[0].bytes.get();
      return file_->Read(*block, kBlock);
    }
    if (!handedOut_ || offset_ >= chunks_[next_].length) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (handedOut_) {
        // Every block of this chunk has been parsed: the reader may fill it again.
        chunks_[next_].full = false;
        next_ = (next_ + 1) % kChunks;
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
    for (int k = 0;; k = (k + 1) % kChunks) {
      Chunk& chunk = chunks_[k];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return quit_ || !chunk.full; });
        if (quit_) return 0;
      }
      // The stop flag is looked at before every read.
      const u32 n = stopped_->load(std::memory_order_relaxed) ? 0 : file_->Read(chunk.bytes.get(), kChunk);
      std::lock_guard<std::mutex> lock(mutex_);
      chunk.length = n;
      chunk.full = true;
      changed_.notify_all();
      if (n == 0) return 0;
    }
  }

 private:
  struct Chunk {
    std::unique_ptr<u8[], AlignedFree> bytes;
    u32 length = 0;
    bool full = false;  // read and not yet released by the parser
  };
  static constexpr int kChunks = 2;

  CSPFile* file_;
  const std::atomic<bool>* stopped_;
  bool threaded_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  Chunk chunks_[kChunks];
  // parser side: the chunk being handed out and the offset of its next block
  int next_ = 0;
  u32 offset_ = 0;
  bool handedOut_ = false;
  bool quit_ = false;
};

}  // namespace

u8* FrameCopyList::Allocate(u32 n) {
  std::unique_ptr<u8[]> block(new (std::nothrow) u8[n == 0 ? 1 : n]);
  if (!block) return nullptr;
  try {
    blocks_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return blocks_.back().get();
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
  if (!reader.Allocate()) return SP_ERR_MEMORY;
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
  frameCopies_.Clear();
  if (index == nullptr || frame == nullptr || frame->frameLength == 0) return SP_ERR_PARAM;
  const u64 frameOffset = index->frameOffset;
  const u64 length = frame->frameLength;
  // The record comes from the caller: its length and offsets are checked
  // against the frame limit and the file before anything is allocated or read.
  if (length > sp_limits::kMaxFrameBytes) return SP_ERR_PARAM;
  if (index->payloadOffset < frameOffset || index->payloadOffset - frameOffset > length) return SP_ERR_PARAM;
  const u64 fileSize = frameFile_.GetSize();
  if (frameOffset > fileSize || length > fileSize - frameOffset) return SP_ERR_PARAM;
  u8* copy = frameCopies_.Allocate(static_cast<u32>(length));
  if (copy == nullptr) return SP_ERR_MEMORY;
  FileCursor cursor(&frameFile_);
  cursor.SeekTo(frameOffset);
  if (!cursor.ReadExact(copy, static_cast<u32>(length))) {
    // Never hand out bytes that were not read.
    frameCopies_.Clear();
    return SP_ERR_PARAM;
  }
  frame->pFrame = copy;
  frame->pPayload = copy + (index->payloadOffset - frameOffset);
  return SP_OK;
}
