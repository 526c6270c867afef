/*
 * Turns an MP4 file's sample tables into an index and puts each indexed sample into a form a
 * decoder can take. Parse reads the movie box, builds the index and runs ReadSample entry by entry
 * for the sink. OpenFrameFetch only loads the configurations, after which GetFrameData works from
 * a record alone. Both paths choose the bytes in front of a sample with BuildPrefix, so media_
 * must be filled first. The movie box is read through the caller's file, samples through
 * frameFile_, opened on the same name. lock_ covers each sample read, as both paths use frameFile_
 * and frameCopies_.
 */
#include "streamparser/mp4/mp4_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "streamparser/core/file_cursor.h"
#include "streamparser/core/limits.h"
#include "streamparser/mp4/mp4_box_reader.h"
#include "streamparser/mp4/mp4_sample_bytes.h"

namespace {

constexpr u32 kFrameVideo = 1;
constexpr u32 kFrameSound = 2;
constexpr u32 kSubTypeKey = 0;
constexpr u32 kSubTypeOther = 1;
constexpr u32 kMp4StreamType = 15;
constexpr u32 kScanModeFrame = 2;
// The header of the first NAL unit follows its 4-byte length.
constexpr size_t kHeadBytes = 5;
constexpr u8 kNalSps = 0x67;  // sequence parameter set, nal_ref_idc 3
constexpr u8 kNalPps = 0x68;  // picture parameter set, nal_ref_idc 3

void AppendNal(const ByteString& nal, ByteString* out) {
  // A parameter set the configuration did not hold is not written as an empty NAL unit.
  if (nal.empty()) return;
  out->insert(out->end(), kStartCode, kStartCode + kStartCodeBytes);
  out->insert(out->end(), nal.begin(), nal.end());
}

// The tables have become samples and index entries; the configurations stay.
void FreeTables(std::vector<MP4Track>* tracks) {
  // Swapping with an empty temporary gives the memory back at once, where clear() would keep the
  // capacity.
  for (MP4Track& t : *tracks) {
    MP4SampleTable& s = t.sampleTable;
    std::vector<MP4TimeToSample>().swap(s.timeToSample);
    std::vector<u32>().swap(s.syncSamples);
    std::vector<MP4SampleToChunk>().swap(s.sampleToChunk);
    std::vector<u32>().swap(s.sampleSizes);
    std::vector<u64>().swap(s.chunkOffsets);
  }
}

}  // namespace

// Gives null instead of throwing when the object cannot be allocated.
IFileAnalzyer* CreateMP4File(u32 /*param*/) { return new (std::nothrow) CMP4File(); }

CMP4File::~CMP4File() {
  frameFile_.Close();
  frameCopies_.Clear();
}

bool CMP4File::ReadAt(u64 offset, u8* out, u32 n) {
  FileCursor cursor(&frameFile_);
  cursor.SeekTo(offset);
  return cursor.ReadExact(out, n);
}

s32 CMP4File::ReadStructure(CSPFile* file) {
  frameFile_.Close();
  frameFile_.Open(file->GetName().c_str(), 0);
  fileSize_ = frameFile_.GetSize();
  FileCursor cursor(file);
  s32 r = FindMovieBox(&cursor, &stopped_);
  if (r != SP_OK) return r;
  // FindMovieBox leaves the cursor on the box's first byte, which is where this call starts, so
  // both must use the same cursor.
  r = ReadMovieBox(&cursor, &tracks_);
  return r;
}

s32 CMP4File::Parse(CSPFile* file, IIndexCallBack* sink) {
  if (file == nullptr) return SP_ERR_PARAM;
  sink_ = sink;
  s32 r = ReadStructure(file);
  if (r != SP_OK) return r;
  media_.BuildSampleMaps(tracks_);  // what could be built is indexed
  // Must follow BuildSampleMaps, which reads the tables. Freeing them before BuildIndex keeps
  // tables and index from filling memory together.
  FreeTables(&tracks_);
  if (media_.BuildIndex(&index_) != SP_OK) return SP_ERR_MEMORY;
  // Stored before the first delivery, so that GetProgress has its divisor while the loop runs.
  entryCount_.store(index_.size(), std::memory_order_relaxed);
  for (const MP4IndexEntry& entry : index_) {
    if (stopped_.load(std::memory_order_relaxed)) break;
    SP_INDEX_INFO index;
    SP_FRAME_INFO frame;
    r = ReadSample(entry, wantData_, &index, &frame);
    if (r != SP_OK) return r;
    // A negative answer does not end the loop. The remaining entries are still delivered with
    // their lengths, but with null data pointers.
    if (sink_ != nullptr && sink_->OnIndex(&index, &frame) < 0) wantData_ = false;
    deliveredCount_.fetch_add(1, std::memory_order_relaxed);
  }
  return SP_OK;
}

s32 CMP4File::OpenFrameFetch(CSPFile* file) {
  if (file == nullptr) return SP_ERR_PARAM;
  const s32 r = ReadStructure(file);
  if (r != SP_OK) return r;
  // No index is built here: GetFrameData takes offset, length and types from the caller's record
  // and needs only the configurations.
  media_.TakeConfigurations(tracks_);
  FreeTables(&tracks_);
  return SP_OK;
}

void CMP4File::MakeRecords(const MP4IndexEntry& entry, SP_INDEX_INFO* index, SP_FRAME_INFO* frame) const {
  *index = SP_INDEX_INFO{};
  index->payloadOffset = entry.offset;
  index->frameOffset = entry.offset;
  if (entry.frameType == kFrameVideo) {
    *frame = media_.videoTemplate;
    frame->frameType = kFrameVideo;
    frame->frameSubType = entry.key != 0 ? kSubTypeKey : kSubTypeOther;
    frame->streamType = kMp4StreamType;
    frame->frameRate = entry.frameRate;
    frame->scanMode = kScanModeFrame;
  } else {
    *frame = media_.soundTemplate;
    frame->frameType = kFrameSound;
  }
  frame->frameSeq = entry.seq;
  frame->pFrame = nullptr;
  frame->pPayload = nullptr;
  // The bare sample size for now; ReadSample replaces both lengths once the prefix is known.
  frame->payloadLength = entry.size;
  frame->frameLength = entry.size;
}

bool CMP4File::PrefixNeedsHead(const SP_FRAME_INFO& frame) {
  return frame.frameType == kFrameVideo && frame.frameSubType == kSubTypeKey &&
         frame.encodeType == kMp4CodecH264;
}

// For an H.264 key frame the fifth byte of the sample decides. With an SPS of 10 bytes and a PPS
// of 4, a sample starting with an SPS gets nothing, one starting with a PPS gets 10 +
// kStartCodeBytes, any other gets 14 + 2 * kStartCodeBytes. A null head counts as "any other" and
// so yields the longest prefix, which ReadSample uses to size its room.
void CMP4File::BuildPrefix(const SP_FRAME_INFO& frame, u32 sampleSize, const u8* head, size_t headBytes,
                           ByteString* prefix) const {
  prefix->clear();
  if (frame.frameType == kFrameVideo && frame.frameSubType == kSubTypeKey) {
    if (frame.encodeType == kMp4CodecMpeg4) {
      *prefix = media_.videoConfig;
    } else if (frame.encodeType == kMp4CodecH264) {
      // A sample shorter than a length and a NAL header has no first NAL unit to look at.
      const u8 nal = head != nullptr && headBytes >= kHeadBytes ? head[kHeadBytes - 1] : 0;
      if (nal == kNalSps) return;  // the sample carries its own parameter sets
      AppendNal(media_.sps, prefix);
      if (nal != kNalPps) AppendNal(media_.pps, prefix);
    }
  } else if (frame.frameType == kFrameSound && media_.soundConfig.size() >= 2) {
    u8 adts[kAdtsHeaderBytes];
    BuildAdtsHeader(media_.soundConfig[0], media_.soundConfig[1], sampleSize, adts);
    prefix->assign(adts, adts + kAdtsHeaderBytes);
  }
}

u8* CMP4File::Window::Get(CSPFile* file, u64 offset, u32 size, size_t room) {
  // Size and room of at most half the window each always fit together. A sample that starts before
  // usedEnd_ is refused because its bytes in the window may already have been rewritten.
  if (size > kBytes / 2 || room > kBytes / 2 || offset < room || offset < usedEnd_) return nullptr;
  // The first test ensures that offset - start_ cannot wrap, so the order matters. With start_
  // 1000, length_ 4194304, offset 4195000 and size 500, only 304 bytes remain and the window is
  // refilled; with room 7 it then starts at 4194993.
  const bool inside =
      offset - room >= start_ && offset - start_ <= length_ && size <= length_ - (offset - start_);
  if (!inside) {
    if (bytes_ == nullptr) bytes_.reset(new (std::nothrow) u8[kBytes]);
    if (bytes_ == nullptr) return nullptr;
    FileCursor cursor(file);
    start_ = offset - room;
    cursor.SeekTo(start_);
    length_ = cursor.Read(bytes_.get(), kBytes);
    // The read may end early at the end of the file. Zeroing length_ keeps later calls from taking
    // the window as filled.
    if (room > length_ || size > length_ - room) {
      length_ = 0;
      return nullptr;
    }
  }
  usedEnd_ = offset + size;
  return bytes_.get() + (offset - start_);
}

// Null with *memory untouched means a short read; *memory is set only when the buffer could not be
// allocated.
u8* CMP4File::ReadBehind(const MP4IndexEntry& entry, size_t room, bool* memory) {
  u8* sample = window_.Get(&frameFile_, entry.offset, entry.size, room);
  if (sample != nullptr) return sample;
  u8* buffer = Reserve(room + entry.size);
  if (buffer == nullptr) {
    *memory = true;
    return nullptr;
  }
  return ReadAt(entry.offset, buffer + room, entry.size) ? buffer + room : nullptr;
}

// Growing drops the old contents and invalidates pointers handed out before; a failed allocation
// leaves the old buffer in place.
u8* CMP4File::Reserve(size_t n) {
  if (n <= bufferSize_ && buffer_ != nullptr) return buffer_.get();
  std::unique_ptr<u8[]> grown(new (std::nothrow) u8[n]);
  if (grown == nullptr) return nullptr;
  buffer_ = std::move(grown);
  bufferSize_ = n;
  return buffer_.get();
}

// The data pointers lead into window_ or buffer_, which the next call may overwrite, so the sink
// must use or copy the bytes before it returns.
s32 CMP4File::ReadSample(const MP4IndexEntry& entry, bool copyData, SP_INDEX_INFO* index,
                         SP_FRAME_INFO* frame) {
  CJQAutoMutexLock guard(&lock_);
  frameCopies_.Clear();
  MakeRecords(entry, index, frame);
  const u32 size = entry.size;
  ByteString prefix;
  try {
    // The longest prefix this record may get: the sample is read behind it.
    BuildPrefix(*frame, size, nullptr, 0, &prefix);
    const size_t room = prefix.size();
    // Subtracting from the limits, instead of adding offset and size, keeps huge values from
    // wrapping past the checks.
    bool whole = entry.placed != 0 && entry.offset <= fileSize_ && size <= fileSize_ - entry.offset &&
                 room <= sp_limits::kMaxFrameBytes && size <= sp_limits::kMaxFrameBytes - room;
    u8 head[kHeadBytes] = {};
    size_t headBytes = 0;
    u8* sample = nullptr;
    if (whole && copyData) {
      bool memory = false;
      sample = ReadBehind(entry, room, &memory);
      if (memory) return SP_ERR_MEMORY;
      whole = sample != nullptr;
      headBytes = std::min<size_t>(size, kHeadBytes);
      if (whole) std::memcpy(head, sample, headBytes);
    } else if (whole && PrefixNeedsHead(*frame) && size >= kHeadBytes) {
      // Even without data the head is read, because the record's length depends on which parameter
      // sets are added and GetFrameData subtracts that prefix again.
      headBytes = kHeadBytes;
      whole = ReadAt(entry.offset, head, kHeadBytes);
    }
    if (whole) BuildPrefix(*frame, size, head, headBytes, &prefix);
    // The lengths count the prefix, whether the bytes are handed out or not.
    frame->payloadLength = frame->frameLength = size + static_cast<u32>(prefix.size());
    if (!whole) {
      // A sample beyond the end of the file, or one that reads short, has no bytes.
      frame->frameStatus = SP_STATUS_SEARCHED;
      return SP_OK;
    }
    if (sample == nullptr) return SP_OK;
    // The prefix is set flush against the sample. If 30 bytes of room were kept and the final
    // prefix has 12, the frame starts 18 bytes into the room.
    u8* start = sample - prefix.size();
    if (!prefix.empty()) std::memcpy(start, prefix.data(), prefix.size());
    if (frame->encodeType == kMp4CodecH264 && frame->frameType == kFrameVideo)
      LengthToStartCodes(sample, size);
    frame->pFrame = start;
    frame->pPayload = start;
  } catch (const std::bad_alloc&) {
    return SP_ERR_MEMORY;
  }
  return SP_OK;
}

s32 CMP4File::GetProgress(s32* percent) {
  if (percent == nullptr) return SP_ERR_PARAM;
  const u64 count = entryCount_.load(std::memory_order_relaxed);
  // Nothing is indexed yet, and the division below needs a count above zero. Later the share is
  // cut down: 3 of 8 gives 37.
  if (count == 0) {
    *percent = 0;
    return SP_OK;
  }
  const double share = static_cast<double>(deliveredCount_.load(std::memory_order_relaxed)) * 100.0 /
                       static_cast<double>(count);
  *percent = share >= 100.0 ? 100 : static_cast<s32>(share);
  return SP_OK;
}

// Relies on the record's offset, length, types and codec being as delivered. A length of 1030 with
// a prefix of 30 means a sample of 1000 bytes.
s32 CMP4File::GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) {
  if (index == nullptr || frame == nullptr) return SP_ERR_PARAM;
  CJQAutoMutexLock guard(&lock_);
  frameCopies_.Clear();
  const u64 offset = index->frameOffset;
  const u32 length = frame->frameLength;
  if (length > sp_limits::kMaxFrameBytes) return SP_ERR_PARAM;
  ByteString prefix;
  try {
    // The prefix is the one the sample got when it was indexed: its length does not
    // depend on the sample's size, so the sample's size is the record's less it.
    u8 head[kHeadBytes] = {};
    const bool headRead = PrefixNeedsHead(*frame) && ReadAt(offset, head, kHeadBytes);
    BuildPrefix(*frame, 0, head, headRead ? kHeadBytes : 0, &prefix);
    // The head was looked at only when the sample held it.
    if (headRead && (length < prefix.size() || length - prefix.size() < kHeadBytes)) {
      BuildPrefix(*frame, 0, nullptr, 0, &prefix);
    }
    // Without this check the subtraction below would wrap to a huge sample size.
    if (length < prefix.size()) return SP_ERR_PARAM;
    const u32 sampleSize = length - static_cast<u32>(prefix.size());
    // An ADTS header counts the sample's own size.
    if (frame->frameType == kFrameSound) BuildPrefix(*frame, sampleSize, nullptr, 0, &prefix);
    if (offset > fileSize_ || sampleSize > fileSize_ - offset) {
      fileSize_ = frameFile_.GetSize();  // the file may have grown
      if (offset > fileSize_ || sampleSize > fileSize_ - offset) return SP_ERR_PARAM;
    }
    // The copy belongs to frameCopies_, which the next GetFrameData or ReadSample clears; the
    // caller does not free it.
    u8* copy = frameCopies_.Allocate(length);
    if (copy == nullptr) return SP_ERR_MEMORY;
    if (!prefix.empty()) std::memcpy(copy, prefix.data(), prefix.size());
    if (!ReadAt(offset, copy + prefix.size(), sampleSize)) {
      frameCopies_.Clear();  // never hand out bytes that were not read
      return SP_ERR_PARAM;
    }
    if (frame->frameType == kFrameVideo && frame->encodeType == kMp4CodecH264) {
      LengthToStartCodes(copy + prefix.size(), sampleSize);
    }
    // Set last, so a failed call leaves the caller's record as it was.
    frame->pFrame = copy;
    frame->pPayload = copy;
  } catch (const std::bad_alloc&) {
    return SP_ERR_MEMORY;
  }
  return SP_OK;
}
