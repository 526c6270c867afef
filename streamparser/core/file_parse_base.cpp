// Stream-format file indexing over CLogicData.
#include "streamparser/core/file_parse_base.h"

#include <cstring>
#include <new>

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
  std::unique_ptr<u8[]> block(new (std::nothrow) u8[kReadBlockSize]);
  if (!block) return SP_ERR_MEMORY;
  if (data_.Alloc(kReadBlockSize) != SP_OK) return SP_ERR_MEMORY;
  if (streamParser_->Init() != SP_OK) return SP_ERR_MEMORY;

  sink_ = sink;
  fileSize_.store(static_cast<s64>(file->GetSize()), std::memory_order_relaxed);
  bytesRead_.store(0, std::memory_order_relaxed);
  frameFile_.Close();
  frameFile_.Open(file->GetName().c_str(), 0);

  s32 result = SP_OK;
  while (!stopped_.load(std::memory_order_relaxed)) {
    const u32 n = file->Read(block.get(), kReadBlockSize);
    if (n == 0) break;  // end of file or read error
    data_.SetInput(block.get(), static_cast<s32>(n));
    result = streamParser_->Parse(&data_, this);
    bytesRead_.fetch_add(n, std::memory_order_relaxed);
  }

  // The flush: four 0xFF bytes close the last frame of the end-searching formats.
  std::memset(block.get(), 0xFF, kFlushBytes);
  data_.SetInput(block.get(), static_cast<s32>(kFlushBytes));
  result = streamParser_->Parse(&data_, this);

  bytesRead_.store(fileSize_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return result;
}

s32 CFileParseBase::OnFrame(SP_FRAME_INFO* frame) {
  // The file is read from offset 0 and nothing is skipped, so stream offsets are file offsets.
  SP_INDEX_INFO index{};
  s64 payloadOffset = 0;
  s64 frameOffset = 0;
  data_.GetFrameOffsets(&payloadOffset, &frameOffset);
  index.payloadOffset = static_cast<u64>(payloadOffset);
  index.frameOffset = static_cast<u64>(frameOffset);
  if (sink_ != nullptr) sink_->OnIndex(&index, frame);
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
  if (length > kMaxFrameLength) return SP_ERR_PARAM;
  if (index->payloadOffset < frameOffset || index->payloadOffset - frameOffset > length) return SP_ERR_PARAM;
  const u64 fileSize = frameFile_.GetSize();
  if (frameOffset > fileSize || length > fileSize - frameOffset) return SP_ERR_PARAM;
  if (frameFile_.Seek(static_cast<s32>(frameOffset & 0xFFFFFFFFu), static_cast<u32>(frameOffset >> 32), 0) ==
      0) {
    return SP_ERR_PARAM;
  }
  u8* copy = frameCopies_.Allocate(static_cast<u32>(length));
  if (copy == nullptr) return SP_ERR_MEMORY;
  u32 got = 0;
  while (got < length) {
    const u32 n = frameFile_.Read(copy + got, static_cast<u32>(length) - got);
    if (n == 0) break;
    got += n;
  }
  if (got < length) {
    // Never hand out bytes that were not read.
    frameCopies_.Clear();
    return SP_ERR_PARAM;
  }
  frame->pFrame = copy;
  frame->pPayload = copy + (index->payloadOffset - frameOffset);
  return SP_OK;
}
