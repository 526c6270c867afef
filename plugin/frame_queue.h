// The in-memory index of one file and the cursor of its playback.
//
// Entries are copies of JQ_INDEX_ENTRY records in file order, never reordered
// and never removed one by one, kept compactly (CIndexEntryStore) and handed
// out as copies. Beside them the queue maps whole seconds to the video key
// frame that starts playback for that second, and keeps the state of forward,
// backward and preview delivery. Every operation holds the queue's lock for its
// whole duration. The one pointer handed out, KeyFrameAt's, stays valid while
// entries are appended (from any thread) until Clear or destruction.
#pragma once

#include <functional>
#include <map>

#include "base/jq_mutex.h"
#include "base/jq_types.h"
#include "include/JQ_FileSource.h"
#include "plugin/index_entry_store.h"

class CFrameQueue {
 public:
  CFrameQueue() = default;
  virtual ~CFrameQueue() = default;
  CFrameQueue(const CFrameQueue&) = delete;
  CFrameQueue& operator=(const CFrameQueue&) = delete;

  // Appends a copy of entry. Non-key video before the first key frame is
  // dropped (nothing before it can be decoded); audio and data are kept.
  void Push(const JQ_INDEX_ENTRY* entry);
  // Whether Push keeps a frame described by info, haveKey telling whether a
  // video key frame was kept before it.
  static bool Keeps(s32 haveKey, const JQ_FRAME_INFO& info) {
    return haveKey != 0 || info.frameType != 1 || info.frameSubType == 0;
  }
  // Copies the entry at position to out under the lock; false beyond the end.
  bool CopyAt(u32 position, JQ_INDEX_ENTRY* out) const;
  u32 Count() const;
  // Calls visit(position, entry) for the entries 0 to n - 1 under one hold of
  // the lock; false, without any call, when fewer than n entries are held.
  // *held (when given) is the number of entries held during that hold.
  bool VisitFirst(u32 n, const std::function<void(u32, const JQ_INDEX_ENTRY&)>& visit,
                  u32* held = nullptr) const;
  // Empties the index. No cursor is left pointing past the (now empty) index.
  void Clear();
  // Back to the first entry for forward play.
  void Rewind();

  // frameType of the entry at the delivery position, or -1 when there is none.
  s32 PeekType() const;
  // The next entry in file order, copied to out; false at the end.
  bool TakeForward(JQ_INDEX_ENTRY* out);
  // The next entry in backward order, copied to out: groups of pictures from
  // the last to the first, each group played forward; false once the start has
  // been passed.
  bool TakeBackward(JQ_INDEX_ENTRY* out);

  // Positions delivery at the key frame at or before time: 1, or 0 when time lies
  // outside [first key-frame time, last valid time] or no key frame precedes it.
  // direction does not change the result.
  s32 Seek(u32 time, s32 direction);
  // The key frame at or before time, searched only inside the same bounds as
  // Seek: the queue's own full record, valid until Clear or destruction.
  JQ_INDEX_ENTRY* KeyFrameAt(u32 time);
  // Puts the preview cursor on the key frame at or before time (time must be
  // before the last valid time): 1, else 0.
  s32 PreviewSeek(u32 time);
  // The entry at the preview cursor, copied to out, advancing it; false at the end.
  bool TakePreview(JQ_INDEX_ENTRY* out);
  // The byte range from the key frame at or before from to the end of the first
  // frame at or after to (or of the last entry): 1, or 0 when there is none.
  s32 CutRange(u32 from, u32 to, u64* start, u64* length);

  // Cursor state, for callers that report it and for tests.
  s32 Position() const;
  s32 StopPos() const;
  s32 PreviewPos() const;
  u32 LastTime() const;
  u32 FirstKeyTime() const;
  // Distinct descriptions and entries kept whole, for tests and benchmarks.
  size_t DescriptionCount() const;
  size_t WholeCount() const;

 private:
  // All below are called with lock_ held.
  // Advance the cursor; the position of the entry handed over, or -1.
  s32 StepForward();
  s32 StepBackward();
  bool IsKeyAt(s64 pos) const;
  // Position of the last key frame filed under a second in [1, time], or -1.
  s32 FindKey(u32 time) const;
  s32 PreviousKey() const;
  s32 Size() const { return static_cast<s32>(entries_.size()); }

  mutable JQ_SOFT_BASE::CJQMutex lock_;
  // the index
  CIndexEntryStore entries_;     // appending never moves a record kept whole
  std::map<u32, s32> keyIndex_;  // second -> position of its last key frame
  u32 lastTime_ = 0;             // time of the last entry with a valid date
  u32 firstKeyTime_ = 0;         // lastTime_ when the first key frame came
  s32 haveKey_ = 0;
  // delivery cursors
  s32 position_ = 0;  // next entry to hand over; -1 after backward play ran out
  s32 backward_ = 0;  // the last entry went out through TakeBackward
  s32 lastKeyPos_ = 0;
  s32 previewPos_ = 0;
  s32 stopPos_ = -1;  // backward play after Seek runs up to here, then jumps back
};
