// File parser of MP4 files: reads the movie box, builds the index of every
// video and sound sample in file order and hands the samples out ready for a
// decoder: a video key frame with its configuration in front (MPEG-4 Visual
// headers, or the H.264 parameter sets with start codes), H.264 NAL unit
// lengths replaced by start codes, and an ADTS header before every AAC frame.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/jq_mutex.h"
#include "base/sp_file.h"
#include "streamparser/core/file_analyzer_iface.h"
#include "streamparser/core/file_parse_base.h"
#include "streamparser/mp4/mp4_sample_table.h"
#include "streamparser/mp4/mp4_types.h"

class CMP4File : public IFileAnalzyer {
 public:
  CMP4File() = default;
  ~CMP4File() override;
  CMP4File(const CMP4File&) = delete;
  CMP4File& operator=(const CMP4File&) = delete;

  // 0 when every entry was delivered (or Stop came); 6 without a file; 9 without a
  // movie box (or stopped while looking for it); 13 when memory runs out.
  s32 Parse(CSPFile* file, IIndexCallBack* sink) override;
  s32 GetProgress(s32* percent) override;
  // Reads one indexed sample again as it was delivered; the record's lengths count the
  // prefix. 6 for a record whose length is smaller than its prefix or whose sample the file
  // does not hold whole; 13 when no copy can be made.
  s32 GetFrameData(SP_INDEX_INFO* index, SP_FRAME_INFO* frame) override;
  void Stop() override { stopped_.store(true, std::memory_order_relaxed); }
  bool FetchesFrames() const override { return true; }
  s32 OpenFrameFetch(CSPFile* file) override;

  const std::vector<MP4Track>& Tracks() const { return tracks_; }
  const MP4Media& Media() const { return media_; }
  size_t IndexSize() const { return index_.size(); }

 private:
  // The prefix of a sample: none, a configuration, parameter sets or an ADTS header.
  // head holds the sample's first bytes as far as they were read (headBytes of them).
  void BuildPrefix(const SP_FRAME_INFO& frame, u32 sampleSize, const u8* head, size_t headBytes,
                   ByteString* prefix) const;
  // An H.264 key frame's prefix depends on the header of its first NAL unit.
  static bool PrefixNeedsHead(const SP_FRAME_INFO& frame);
  // Makes the records of entry, reads its sample with the prefix when copyData, and sets
  // their lengths to the sample's size plus the prefix. A sample the file does not hold
  // whole gets status 2 and no bytes. 13 when memory runs out.
  s32 ReadSample(const MP4IndexEntry& entry, bool copyData, SP_INDEX_INFO* index, SP_FRAME_INFO* frame);
  // Reads the sample behind room bytes: in the window or into buffer_; null when it cannot be had.
  u8* ReadBehind(const MP4IndexEntry& entry, size_t room, bool* memory);
  void MakeRecords(const MP4IndexEntry& entry, SP_INDEX_INFO* index, SP_FRAME_INFO* frame) const;
  // Reads n bytes at offset of frameFile_ into out; false on a short read.
  bool ReadAt(u64 offset, u8* out, u32 n);
  // Finds and reads the movie box.
  s32 ReadStructure(CSPFile* file);
  u8* Reserve(size_t n);

  // kept for the life of the parser
  std::atomic<bool> stopped_{false};
  std::vector<MP4Track> tracks_;
  MP4Media media_;
  std::vector<MP4IndexEntry> index_;
  std::atomic<u64> deliveredCount_{0};
  std::atomic<u64> entryCount_{0};

  // Samples read while indexing come in file order: a window of the file holds many of
  // them, and each is made ready in place, its prefix written over the bytes before it,
  // which are done with. Samples that overlap one made ready go the way of larger ones.
  class Window {
   public:
    static constexpr u32 kBytes = 4 * 1048576;
    // The size bytes of the sample at offset with room writable bytes before them; null
    // when they are not to be had this way (read them on their own).
    u8* Get(CSPFile* file, u64 offset, u32 size, size_t room);

   private:
    std::unique_ptr<u8[]> bytes_;
    u64 start_ = 0;
    u32 length_ = 0;
    u64 usedEnd_ = 0;  // the end of the last sample made ready in the window
  };

  // per Parse
  bool wantData_ = true;
  IIndexCallBack* sink_ = nullptr;
  Window window_;
  std::unique_ptr<u8[]> buffer_;  // a sample too large for the window, behind its prefix
  size_t bufferSize_ = 0;

  // sample reads, from Parse and GetFrameData
  CJQMutex lock_;
  CSPFile frameFile_;
  u64 fileSize_ = 0;
  FrameCopyList frameCopies_;
};

// Registry creator of the file parser (the param is not used).
IFileAnalzyer* CreateMP4File(u32 param);
