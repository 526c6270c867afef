#include "plugin/frame_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

using JQ_SOFT_BASE::CJQFile;

bool CFrameReader::Open(const char* path) {
  Close();
  if (path == nullptr || file_.Open(path, JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING,
                                    JQ_FILE_ATTRIBUTE_NORMAL) == 0) {
    return false;
  }
  QuerySize();
  const size_t n = std::strlen(path) + 1;
  path_.reset(new (std::nothrow) char[n]);
  if (path_ == nullptr) {
    noFrames_ = true;  // without its name the file's parser cannot be asked
  } else {
    std::memcpy(path_.get(), path, n);
  }
  return true;
}

void CFrameReader::OpenFetch() {
  if (path_ == nullptr) return;
  CFrameFetch* fetch = nullptr;
  noFrames_ = SP_OpenFrameFetch(path_.get(), &fetch) != SP_OK;
  fetch_.reset(fetch);
  path_.reset();
}

void CFrameReader::Close() {
  file_.Close();
  fileSize_ = 0;
  fetch_.reset();
  path_.reset();
  noFrames_ = false;
}

u64 CFrameReader::QuerySize() {
  u32 high = 0;
  u32 low = 0;
  file_.GetSize(&high, &low);
  fileSize_ = static_cast<u64>(high) << 32 | low;
  return fileSize_;
}

bool CFrameReader::Inside(const JQ_INDEX_ENTRY& entry) const {
  return entry.fileOffset <= fileSize_ && entry.info.frameLength <= fileSize_ - entry.fileOffset;
}

bool CFrameReader::EnsureBuffer(u32 need) {
  if (need <= bufferSize_ && buffer_ != nullptr) return true;
  if (need > kMaxFrameBytes) return false;
  // Allocated once at the usual size; grown once, to the largest frame there is. Read
  // overwrites what it hands out, so the bytes are not zero-filled.
  const u32 size = need <= bufferSize_ ? bufferSize_ : kMaxFrameBytes;
  std::unique_ptr<u8[]> grown(new (std::nothrow) u8[size]);
  if (grown == nullptr) return false;
  buffer_ = std::move(grown);
  bufferSize_ = size;
  return true;
}

bool CFrameReader::ReadThroughParser(const JQ_INDEX_ENTRY& entry) {
  // The parser reads the sample again from the records the index was made of.
  const JQ_FRAME_INFO& info = entry.info;
  SP_INDEX_INFO index{};
  index.frameOffset = entry.fileOffset;
  index.payloadOffset = entry.fileOffset + std::min(entry.headerLength, info.frameLength);
  SP_FRAME_INFO frame{};
  frame.frameType = info.frameType;
  frame.frameSubType = info.frameSubType;
  frame.encodeType = info.encodeType;
  frame.frameLength = info.frameLength;
  frame.payloadLength = info.payloadLength;
  frame.frameSeq = info.frameSeq;
  if (SP_FetchFrame(fetch_.get(), &index, &frame) != SP_OK || frame.pFrame == nullptr) return false;
  // The copy holds exactly the record's length.
  if (frame.frameLength != info.frameLength || !EnsureBuffer(info.frameLength)) return false;
  if (info.frameLength != 0) std::memcpy(buffer_.get(), frame.pFrame, info.frameLength);
  return true;
}

bool CFrameReader::Read(const JQ_INDEX_ENTRY& entry) {
  const u32 length = entry.info.frameLength;
  OpenFetch();
  if (length > kMaxFrameBytes || noFrames_) return false;
  if (fetch_ != nullptr) return ReadThroughParser(entry);
  if (!Inside(entry)) QuerySize();  // the file may have grown since it was opened
  if (!Inside(entry)) return false;
  if (!EnsureBuffer(length)) return false;
  file_.Seek(static_cast<u32>(entry.fileOffset), static_cast<s32>(static_cast<u32>(entry.fileOffset >> 32)),
             JQ_FILE_BEGIN);
  // A short read means the file ended (it was truncated) or failed under the frame.
  return file_.ReadFull(buffer_.get(), length) == length;
}
