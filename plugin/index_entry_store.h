// The entries of one index, stored compactly.
//
// A JQ_INDEX_ENTRY is 120 bytes (136 on 64-bit targets), yet most of it repeats
// from frame to frame: codec, picture size, rate and audio format change a few
// times a file. The store keeps per frame only what varies (a CompactIndexEntry)
// plus an index into a bounded table of the distinct descriptions, and builds
// the full record when one is asked for. A frame is kept whole instead when
// the host holds pointers to it (video key frames: GetKeyFrame hands out the
// store's own record) or when it does not fit the compact form exactly (fields
// wider than the compact ones, pointers set, a new description once the table
// is full). Either way every record comes back exactly as it was stored.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/jq_types.h"
#include "include/JQ_FileSource.h"

// Elements in blocks of fixed size: appending allocates once per block and
// never moves an element, so addresses of elements stay valid until Clear.
template <typename T, size_t kBlock>
class CBlockStore {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  // False, with nothing changed, when a new block cannot be allocated.
  bool PushBack(const T& value) {
    if (size_ == blocks_.size() * kBlock) {
      // Uninitialised: each element is written before it counts, and pages
      // never written cost no memory.
      std::unique_ptr<T[]> block(new (std::nothrow) T[kBlock]);
      if (block == nullptr) return false;
      try {
        blocks_.push_back(std::move(block));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    (*this)[size_] = value;
    ++size_;
    return true;
  }
  void PopBack() { --size_; }
  // Frees every block.
  void Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

// What one frame's record holds beyond its place and time: the fields that
// repeat from frame to frame. All 32-bit words, so equal descriptions are
// equal byte for byte.
struct FrameDescription {
  u32 size;
  u32 frameType;
  u32 frameSubType;
  u32 encodeType;
  u32 scanMode;
  u32 frameRate;
  u32 width;
  u32 height;
  u32 sampleRate;
  u32 bitsPerSample;
  u32 channels;
  u32 frameStatus;
  u32 reserved;  // JQ_INDEX_ENTRY::reserved
  bool operator==(const FrameDescription&) const = default;
};

// One frame in 40 bytes, the same on every target: fixed-width fields only,
// each at an offset that is a multiple of its size.
struct CompactIndexEntry {
  u64 fileOffset;  // for an entry kept whole: its position in the whole-entry store
  u32 headerLength;
  u32 frameLength;
  u32 payloadLength;
  u32 time;  // JQ_INDEX_ENTRY::time and info.time
  u32 frameSeq;
  u16 year;
  u16 millisecond;
  u16 description;  // position in the description table
  u8 month;
  u8 day;
  u8 hour;
  u8 minute;
  u8 second;
  u8 flags;  // kWholeEntry, kVideoKeyFrame
};
static_assert(sizeof(CompactIndexEntry) == 40, "a compact entry is 40 bytes on every target");

class CIndexEntryStore {
 public:
  // Distinct descriptions one store keeps; a frame whose description is new
  // once the table is full is kept whole, so the table never grows past this.
  static constexpr size_t kMaxDescriptions = 4096;
  static constexpr size_t kCompactBlock = 4096;
  static constexpr size_t kWholeBlock = 1024;

  CIndexEntryStore() = default;
  CIndexEntryStore(const CIndexEntryStore&) = delete;
  CIndexEntryStore& operator=(const CIndexEntryStore&) = delete;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Appends a copy of entry; false, with nothing changed, when memory runs out.
  bool PushBack(const JQ_INDEX_ENTRY& entry);
  // Removes the last entry (its description stays in the table).
  void PopBack();
  // Frees every entry and the description table.
  void Clear();

  // The full record of entry i (i < size()).
  void Copy(size_t i, JQ_INDEX_ENTRY* out) const;
  u32 FrameType(size_t i) const;
  bool IsVideoKeyFrame(size_t i) const { return (entries_[i].flags & kVideoKeyFrame) != 0; }
  u32 Time(size_t i) const { return entries_[i].time; }
  // The store's own record of entry i when it is kept whole (every video key
  // frame is), else null. Valid until Clear or destruction.
  JQ_INDEX_ENTRY* Whole(size_t i);

  // For tests and benchmarks.
  size_t DescriptionCount() const { return descriptions_.size(); }
  size_t WholeCount() const { return whole_.size(); }

 private:
  static constexpr u8 kWholeEntry = 1;
  static constexpr u8 kVideoKeyFrame = 2;

  struct DescriptionHash {
    size_t operator()(const FrameDescription& d) const;
  };

  // The position of description in the table, adding it when there is room; false when there is none.
  bool FindOrAdd(const FrameDescription& description, u16* position);

  CBlockStore<CompactIndexEntry, kCompactBlock> entries_;
  CBlockStore<JQ_INDEX_ENTRY, kWholeBlock> whole_;
  std::vector<FrameDescription> descriptions_;
  std::unordered_map<FrameDescription, u16, DescriptionHash> descriptionIndex_;
  // Positions of the descriptions used last: video and audio frames alternate
  // between a few, so most frames find theirs without a lookup.
  static constexpr size_t kRecent = 4;
  u16 recent_[kRecent] = {};
  size_t recentCount_ = 0;
};
