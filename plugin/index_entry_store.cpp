/*
 * Splits each index record into a small per-frame part and a shared description, and joins the two
 * again on request. PushBack decides the form: a video key frame, or a record the small form
 * cannot hold, goes whole into a second store, and the small entry then carries only its position
 * there. Copy, FrameType and Whole test the same flag to know where to look. Both stores grow and
 * shrink together at the end, so their orders must stay in step.
 */
#include "plugin/index_entry_store.h"

#include <algorithm>
#include <limits>

#include "plugin/frame_info.h"

namespace {

constexpr u32 kU8Max = std::numeric_limits<u8>::max();
constexpr u32 kU16Max = std::numeric_limits<u16>::max();

// The initialiser is positional and every member is a u32, so this order must match the
// declaration of FrameDescription; a swapped pair would still compile.
FrameDescription DescriptionOf(const JQ_INDEX_ENTRY& entry) {
  const JQ_FRAME_INFO& f = entry.info;
  return FrameDescription{f.size,      f.frameType,   f.frameSubType, f.encodeType, f.scanMode,
                          f.frameRate, f.width,       f.height,       f.sampleRate, f.bitsPerSample,
                          f.channels,  f.frameStatus, entry.reserved};
}

// The compact form holds the record exactly: no pointers (stored records never
// carry live ones), one time for both time fields, calendar fields within
// their compact widths.
bool FitsCompact(const JQ_INDEX_ENTRY& entry) {
  const JQ_FRAME_INFO& f = entry.info;
  // A wider value would be cut by the casts in PushBack: a millisecond of 70000 would come back as
  // 4464.
  return f.pFrame == nullptr && f.pPayload == nullptr && f.time == entry.time && f.year <= kU16Max &&
         f.millisecond <= kU16Max && f.month <= kU8Max && f.day <= kU8Max && f.hour <= kU8Max &&
         f.minute <= kU8Max && f.second <= kU8Max;
}

}  // namespace

size_t CIndexEntryStore::DescriptionHash::operator()(const FrameDescription& d) const {
  const u32 words[] = {d.size,      d.frameType,   d.frameSubType, d.encodeType, d.scanMode,
                       d.frameRate, d.width,       d.height,       d.sampleRate, d.bitsPerSample,
                       d.channels,  d.frameStatus, d.reserved};
  u64 h = 0xCBF29CE484222325ull;
  for (u32 w : words) h = (h ^ w) * 0x100000001B3ull;
  // Folds the high half into the low one, so it still counts where size_t has 32 bits.
  return static_cast<size_t>(h ^ (h >> 32));
}

bool CIndexEntryStore::FindOrAdd(const FrameDescription& description, u16* position) {
  // Positions are compared through the table, newest first, so a hit costs no hashing.
  for (size_t i = 0; i < recentCount_; ++i) {
    if (descriptions_[recent_[i]] == description) {
      *position = recent_[i];
      // Most recent first.
      std::rotate(recent_, recent_ + i, recent_ + i + 1);
      return true;
    }
  }
  auto found = descriptionIndex_.find(description);
  if (found != descriptionIndex_.end()) {
    *position = found->second;
  } else {
    // The limit also keeps every position within the u16 that an entry stores.
    if (descriptions_.size() >= kMaxDescriptions) return false;
    const u16 added = static_cast<u16>(descriptions_.size());
    try {
      descriptions_.push_back(description);
      descriptionIndex_.emplace(description, added);
    } catch (const std::bad_alloc&) {
      // When push_back threw, the size still equals added and nothing is removed; when emplace
      // threw, the new description is taken off again, so table and map agree.
      if (descriptions_.size() > added) descriptions_.pop_back();
      return false;
    }
    *position = added;
  }
  if (recentCount_ < kRecent) ++recentCount_;
  // Shifts the list by one to free the front: {5, 2} becomes {5, 5, 2}, then the new position
  // replaces the first 5. Once the list is full, the oldest position drops out.
  std::copy_backward(recent_, recent_ + recentCount_ - 1, recent_ + recentCount_);
  recent_[0] = *position;
  return true;
}

bool CIndexEntryStore::PushBack(const JQ_INDEX_ENTRY& entry) {
  const JQ_FRAME_INFO& f = entry.info;
  CompactIndexEntry c{};
  c.time = entry.time;
  const bool key = ::IsVideoKeyFrame(f);
  if (key) c.flags |= kVideoKeyFrame;
  // Key frames are handed out by address; the others are kept whole only
  // when the compact form cannot hold them.
  bool whole = key || !FitsCompact(entry) || !FindOrAdd(DescriptionOf(entry), &c.description);
  if (whole) {
    if (!whole_.PushBack(entry)) return false;
    c.flags |= kWholeEntry;
    // The record was just appended, so the third whole record gets position 2.
    c.fileOffset = whole_.size() - 1;
  } else {
    c.fileOffset = entry.fileOffset;
    c.headerLength = entry.headerLength;
    c.frameLength = f.frameLength;
    c.payloadLength = f.payloadLength;
    c.frameSeq = f.frameSeq;
    c.year = static_cast<u16>(f.year);
    c.millisecond = static_cast<u16>(f.millisecond);
    c.month = static_cast<u8>(f.month);
    c.day = static_cast<u8>(f.day);
    c.hour = static_cast<u8>(f.hour);
    c.minute = static_cast<u8>(f.minute);
    c.second = static_cast<u8>(f.second);
  }
  if (!entries_.PushBack(c)) {
    // Undoes the append above; otherwise a whole record without an entry would remain and PopBack
    // would later remove the wrong one.
    if (whole) whole_.PopBack();
    return false;
  }
  return true;
}

void CIndexEntryStore::PopBack() {
  // The store must not be empty. The flag is read before the entry goes, and the last whole record
  // belongs to the last flagged entry.
  if ((entries_[entries_.size() - 1].flags & kWholeEntry) != 0) whole_.PopBack();
  entries_.PopBack();
}

void CIndexEntryStore::Clear() {
  entries_.Clear();
  whole_.Clear();
  descriptions_.clear();
  descriptions_.shrink_to_fit();
  descriptionIndex_.clear();
  // The remembered positions point into the table just emptied and must not be compared again.
  recentCount_ = 0;
}

void CIndexEntryStore::Copy(size_t i, JQ_INDEX_ENTRY* out) const {
  const CompactIndexEntry& c = entries_[i];
  if ((c.flags & kWholeEntry) != 0) {
    *out = whole_[static_cast<size_t>(c.fileOffset)];
    return;
  }
  const FrameDescription& d = descriptions_[c.description];
  // Zeroed first, which leaves pFrame and pPayload null, as FitsCompact required of the stored
  // record.
  JQ_INDEX_ENTRY e{};
  e.fileOffset = c.fileOffset;
  e.headerLength = c.headerLength;
  e.time = c.time;
  e.reserved = d.reserved;
  JQ_FRAME_INFO& f = e.info;
  f.size = d.size;
  f.frameType = d.frameType;
  f.frameSubType = d.frameSubType;
  f.encodeType = d.encodeType;
  f.frameLength = c.frameLength;
  f.payloadLength = c.payloadLength;
  f.frameSeq = c.frameSeq;
  f.scanMode = d.scanMode;
  f.frameRate = d.frameRate;
  f.width = d.width;
  f.height = d.height;
  f.sampleRate = d.sampleRate;
  f.bitsPerSample = d.bitsPerSample;
  f.channels = d.channels;
  f.year = c.year;
  f.month = c.month;
  f.day = c.day;
  f.hour = c.hour;
  f.minute = c.minute;
  f.second = c.second;
  f.millisecond = c.millisecond;
  // One stored time fills both fields, since only records where they were equal take this form.
  f.time = c.time;
  f.frameStatus = d.frameStatus;
  *out = e;
}

u32 CIndexEntryStore::FrameType(size_t i) const {
  const CompactIndexEntry& c = entries_[i];
  if ((c.flags & kWholeEntry) != 0) return whole_[static_cast<size_t>(c.fileOffset)].info.frameType;
  return descriptions_[c.description].frameType;
}

JQ_INDEX_ENTRY* CIndexEntryStore::Whole(size_t i) {
  const CompactIndexEntry& c = entries_[i];
  return (c.flags & kWholeEntry) != 0 ? &whole_[static_cast<size_t>(c.fileOffset)] : nullptr;
}
