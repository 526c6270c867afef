#include "streamparser/mp4/mp4_box_reader.h"

#include <cstring>
#include <memory>
#include <new>

#include "streamparser/core/limits.h"
#include "streamparser/core/sp_types.h"

namespace {

constexpr size_t kBoxHeaderBytes = 8;
constexpr u32 kSizeToEnd = 0;  // the box runs to the end of the file
constexpr u32 kSizeLarge = 1;  // a 64-bit size follows the type
constexpr size_t kLargeHeaderBytes = 16;

constexpr u32 kTopLevelCodes[] = {Mp4Code("ftyp"), Mp4Code("pdin"), Mp4Code("moof"),
                                  Mp4Code("mfra"), Mp4Code("mdat"), Mp4Code("free"),
                                  Mp4Code("skip"), Mp4Code("meta"), Mp4Code("moov")};
constexpr u32 kMoov = Mp4Code("moov");

// Movie header (8.2.2): next_track_ID after the fixed fields, whose times are 64-bit in version 1.
constexpr size_t kMovieHeaderAt = 8;
constexpr size_t kNextTrackIdV0 = 112;
constexpr size_t kNextTrackIdV1 = 124;
// Media header (8.4.2): timescale after the creation and modification times.
constexpr size_t kTimeScaleV0 = 20;
constexpr size_t kTimeScaleV1 = 28;
// Handler (8.4.3): handler_type after version, flags and pre_defined.
constexpr size_t kHandlerTypeAt = 16;
// Full boxes: entry_count after the header, version and flags.
constexpr size_t kEntryCountAt = 12;
constexpr size_t kEntriesAt = 16;
// Sample size box (8.7.3): sample_size, sample_count, then the entries.
constexpr size_t kSampleSizeAt = 12;
constexpr size_t kSampleCountAt = 16;
constexpr size_t kSampleSizesAt = 20;
// Fixed parts of the sample entries (8.5.2): visual up to its last pre_defined, audio up to samplerate.
constexpr size_t kVisualEntryBytes = 86;
constexpr size_t kAudioEntryBytes = 36;
// AVC decoder configuration (14496-15 5.3.3.1): the SPS count byte, then the sets.
constexpr size_t kAvcSpsCountAt = 13;
constexpr u8 kAvcSpsCountMask = 0x1F;
// ES descriptors (14496-1 7.2.6): tags and the smallest sizes taken.
constexpr u8 kTagEsDescriptor = 3;
constexpr u8 kTagDecoderConfig = 4;
constexpr u8 kTagDecoderSpecific = 5;
constexpr u32 kMinEsDescriptorSize = 20;
constexpr u32 kMinDecoderConfigSize = 15;
constexpr size_t kDecoderConfigFixedBytes = 13;
constexpr size_t kEsIdAndFlagsBytes = 3;
constexpr size_t kEsTagWithoutEsDescriptorAt = 7;
constexpr int kMaxExpandableBytes = 4;

bool IsTopLevelCode(u32 code) {
  for (u32 c : kTopLevelCodes) {
    if (c == code) return true;
  }
  return false;
}

// The bytes of r from offset from to its end.
ByteReader Range(const ByteReader& r, size_t from) {
  ByteReader copy = r;
  ByteReader out;
  if (!copy.Seek(from) || !copy.Sub(copy.Remaining(), &out)) return ByteReader();
  return out;
}

// The box whose header is at offset at of parent; it must lie inside parent.
// 64-bit and open-ended sizes are not taken inside the movie box.
bool BoxAt(const ByteReader& parent, size_t at, u32* type, ByteReader* box) {
  ByteReader r = parent;
  u32 size = 0;
  if (!r.Seek(at) || !r.Be32(&size) || !r.FourCC(type)) return false;
  if (size < kBoxHeaderBytes || size > parent.Size() - at) return false;
  ByteReader from = parent;
  return from.Seek(at) && from.Sub(size, box);
}

// Fields read at a fixed offset of a box; one that is not there reads as 0.
u32 Be32At(const ByteReader& r, size_t at) {
  ByteReader c = r;
  u32 v = 0;
  if (!c.Seek(at) || !c.Be32(&v)) return 0;
  return v;
}

u16 Be16At(const ByteReader& r, size_t at) {
  ByteReader c = r;
  u16 v = 0;
  if (!c.Seek(at) || !c.Be16(&v)) return 0;
  return v;
}

// The entry count of a full box, clamped to the entries of entryBytes its size can hold.
u32 EntryCount(const ByteReader& box, size_t countAt, size_t entriesAt, size_t entryBytes) {
  const u32 claimed = Be32At(box, countAt);
  if (box.Size() < entriesAt) return 0;
  const u64 room = (box.Size() - entriesAt) / entryBytes;
  return static_cast<u32>(claimed < room ? claimed : room);
}

// ISO/IEC 14496-1 8.3.3: up to four bytes of seven bits, most significant first.
bool ReadExpandableSize(ByteReader* r, u32* size) {
  *size = 0;
  for (int i = 0; i < kMaxExpandableBytes; ++i) {
    u8 b = 0;
    if (!r->U8(&b)) return false;
    *size = *size << 7 | (b & 0x7Fu);
    if ((b & 0x80u) == 0) break;
  }
  return true;
}

// 'esds' (14496-14 5.6.1): the decoder-specific information of its ES
// descriptor. A descriptor that is too small or runs past the box leaves out empty.
void ReadEsDescriptor(const ByteReader& esds, ByteString* out) {
  out->clear();
  ByteReader r = esds;
  u8 tag = 0;
  u32 size = 0;
  if (!r.Seek(kBoxHeaderBytes) || !r.Skip(4) || !r.U8(&tag)) return;  // version and flags
  if (tag == kTagEsDescriptor) {
    if (!ReadExpandableSize(&r, &size) || (size & 0xFFu) < kMinEsDescriptorSize) return;
    if (!r.Skip(kEsIdAndFlagsBytes)) return;  // ES_ID, the flags byte
  } else if (!r.Seek(kBoxHeaderBytes + kEsTagWithoutEsDescriptorAt)) {
    return;
  }
  if (!r.U8(&tag) || tag != kTagDecoderConfig) return;
  if (!ReadExpandableSize(&r, &size) || (size & 0xFFu) < kMinDecoderConfigSize) return;
  // objectTypeIndication, streamType, bufferSizeDB, maxBitrate, avgBitrate
  if (!r.Skip(kDecoderConfigFixedBytes)) return;
  if (!r.U8(&tag) || tag != kTagDecoderSpecific) return;
  const u8* bytes = nullptr;
  if (!ReadExpandableSize(&r, &size) || !r.Span(size, &bytes)) return;
  out->assign(bytes, bytes + size);
}

// 'avcC' (14496-15 5.3.3.1): the sequence and picture parameter sets, each a
// 16-bit length and its bytes. A set that runs past the box ends the list.
void ReadAvcConfig(const ByteReader& avcC, MP4AvcConfig* out) {
  ByteReader r = avcC;
  u8 count = 0;
  if (!r.Seek(kAvcSpsCountAt) || !r.U8(&count)) return;
  for (std::vector<ByteString>* sets : {&out->sps, &out->pps}) {
    const u32 n = sets == &out->sps ? (count & kAvcSpsCountMask) : count;
    for (u32 i = 0; i < n; ++i) {
      u16 length = 0;
      const u8* bytes = nullptr;
      if (!r.Be16(&length) || !r.Span(length, &bytes)) return;
      sets->emplace_back(bytes, bytes + length);
    }
    if (sets == &out->sps && !r.U8(&count)) return;
  }
}

// 'stsd' (8.5.2): the fixed parts of the sample entries, one after the other,
// then the decoder configuration looked for behind them, inside the box.
void ReadSampleDescription(const ByteReader& stsd, s32 kind, MP4SampleTable* table) {
  const size_t fixed = kind == kMp4TrackVideo ? kVisualEntryBytes : kAudioEntryBytes;
  const u32 count = EntryCount(stsd, kEntryCountAt, kEntriesAt, fixed);
  size_t at = kEntriesAt;
  for (u32 i = 0; i < count; ++i, at += fixed) {
    ByteReader entry = Range(stsd, at);
    MP4SampleEntry e;
    e.format = Be32At(entry, 4);
    if (kind == kMp4TrackVideo) {
      e.width = Be16At(entry, 32);
      e.height = Be16At(entry, 34);
      if (e.format == Mp4Code("mp4v")) table->codec = kMp4CodecMpeg4;
      if (e.format == Mp4Code("avc1") || e.format == Mp4Code("avc2")) table->codec = kMp4CodecH264;
    } else {
      e.channelCount = Be16At(entry, 24);
      e.sampleSize = Be16At(entry, 26);
      e.sampleRate = static_cast<u16>(Be32At(entry, 32) >> 16);
      if (e.format == Mp4Code("mp4a")) table->codec = kMp4CodecAac;
    }
    table->entries.push_back(e);
  }
  const ByteReader config = Range(stsd, at);
  u32 type = 0;
  ByteReader box;
  size_t found = 0;
  if (kind == kMp4TrackVideo && table->codec == kMp4CodecMpeg4) {
    if (BoxAt(config, 0, &type, &box) && type == Mp4Code("esds")) ReadEsDescriptor(box, &table->videoConfig);
  } else if (kind == kMp4TrackVideo && table->codec == kMp4CodecH264) {
    if (SearchBoxType(Mp4Code("avcC"), config, &found) && BoxAt(config, found, &type, &box)) {
      ReadAvcConfig(box, &table->avc);
    }
  } else if (kind == kMp4TrackSound) {
    if (SearchBoxType(Mp4Code("esds"), config, &found) && BoxAt(config, found, &type, &box)) {
      ReadEsDescriptor(box, &table->audioConfig.decoderSpecificInfo);
    }
  }
}

template <typename T, typename Fill>
void ReadEntries(const ByteReader& box, size_t countAt, size_t entriesAt, size_t entryBytes,
                 std::vector<T>* out, Fill fill) {
  const u32 count = EntryCount(box, countAt, entriesAt, entryBytes);
  out->clear();
  out->reserve(count);
  ByteReader r = box;
  if (!r.Seek(entriesAt)) return;
  for (u32 i = 0; i < count; ++i) {
    T value{};
    if (!fill(&r, &value)) return;
    out->push_back(value);
  }
}

bool ReadU32(ByteReader* r, u32* v) { return r->Be32(v); }
bool ReadU32AsU64(ByteReader* r, u64* v) {
  u32 x = 0;
  if (!r->Be32(&x)) return false;
  *v = x;
  return true;
}
bool ReadU64(ByteReader* r, u64* v) { return r->Be64(v); }

// 'stbl' (8.5.1): its children one after the other, each by its size.
void ReadSampleTable(const ByteReader& stbl, s32 kind, MP4SampleTable* table) {
  const bool video = kind == kMp4TrackVideo;
  size_t at = kBoxHeaderBytes;
  u32 type = 0;
  ByteReader child;
  // A child that does not fit (also one of size 0 or 1) ends the walk: it cannot be stepped over.
  for (; BoxAt(stbl, at, &type, &child); at += child.Size()) {
    switch (type) {
      case Mp4Code("stsd"):
        ReadSampleDescription(child, kind, table);
        break;
      case Mp4Code("stts"):
        if (video) {
          ReadEntries(child, kEntryCountAt, kEntriesAt, 8, &table->timeToSample,
                      [](ByteReader* r, MP4TimeToSample* e) {
                        return r->Be32(&e->sampleCount) && r->Be32(&e->sampleDelta);
                      });
        }
        break;
      case Mp4Code("stss"):
        if (video) {
          table->hasSyncSampleBox = true;
          ReadEntries(child, kEntryCountAt, kEntriesAt, 4, &table->syncSamples, ReadU32);
        }
        break;
      case Mp4Code("stsc"):
        ReadEntries(child, kEntryCountAt, kEntriesAt, 12, &table->sampleToChunk,
                    [](ByteReader* r, MP4SampleToChunk* e) {
                      return r->Be32(&e->firstChunk) && r->Be32(&e->samplesPerChunk) &&
                             r->Be32(&e->descriptionIndex);
                    });
        break;
      case Mp4Code("stsz"):
        table->defaultSampleSize = Be32At(child, kSampleSizeAt);
        table->sampleCount = Be32At(child, kSampleCountAt);
        table->sampleSizes.clear();
        if (table->defaultSampleSize == 0) {
          ReadEntries(child, kSampleCountAt, kSampleSizesAt, 4, &table->sampleSizes, ReadU32);
        }
        break;
      case Mp4Code("stco"):
        ReadEntries(child, kEntryCountAt, kEntriesAt, 4, &table->chunkOffsets, ReadU32AsU64);
        break;
      case Mp4Code("co64"):
        // 64-bit chunk offsets, which muxers write once a file passes 4 GiB.
        ReadEntries(child, kEntryCountAt, kEntriesAt, 8, &table->chunkOffsets, ReadU64);
        break;
      default:
        break;
    }
  }
}

// 'minf' (8.4.4): the video or sound media header, an optional 'dinf', then 'stbl' searched.
void ReadMediaInformation(const ByteReader& minf, s32 kind, MP4SampleTable* table) {
  u32 type = 0;
  ByteReader header;
  if (!BoxAt(minf, kBoxHeaderBytes, &type, &header)) return;
  size_t from = kBoxHeaderBytes + header.Size();
  ByteReader dinf;
  if (BoxAt(minf, from, &type, &dinf) && type == Mp4Code("dinf")) from += dinf.Size();
  const ByteReader rest = Range(minf, from);
  size_t at = 0;
  ByteReader stbl;
  if (SearchBoxType(Mp4Code("stbl"), rest, &at) && BoxAt(rest, at, &type, &stbl))
    ReadSampleTable(stbl, kind, table);
}

// 'mdia' (8.4.1): media header, handler, media information, in this order.
void ReadMedia(const ByteReader& mdia, MP4Track* track) {
  u32 type = 0;
  ByteReader mdhd;
  ByteReader hdlr;
  if (!BoxAt(mdia, kBoxHeaderBytes, &type, &mdhd)) return;
  u8 version = 0;
  ByteReader v = mdhd;
  if (!v.Seek(kBoxHeaderBytes) || !v.U8(&version)) return;
  track->timeScale = Be32At(mdhd, version == 1 ? kTimeScaleV1 : kTimeScaleV0);
  const size_t hdlrAt = kBoxHeaderBytes + mdhd.Size();
  if (!BoxAt(mdia, hdlrAt, &type, &hdlr)) return;
  switch (Be32At(hdlr, kHandlerTypeAt)) {
    case Mp4Code("vide"):
      track->trackKind = kMp4TrackVideo;
      break;
    case Mp4Code("soun"):
      track->trackKind = kMp4TrackSound;
      break;
    case Mp4Code("hint"):
      track->trackKind = kMp4TrackHint;
      break;
    default:
      track->trackKind = kMp4TrackOther;
      break;
  }
  if (track->trackKind != kMp4TrackVideo && track->trackKind != kMp4TrackSound) return;
  ByteReader minf;
  if (BoxAt(mdia, hdlrAt + hdlr.Size(), &type, &minf) && type == Mp4Code("minf")) {
    ReadMediaInformation(minf, track->trackKind, &track->sampleTable);
  }
}

// 'trak' (8.3.1): the track header stepped over, then 'mdia' searched.
void ReadTrack(const ByteReader& trak, MP4Track* track) {
  u32 type = 0;
  ByteReader tkhd;
  if (!BoxAt(trak, kBoxHeaderBytes, &type, &tkhd)) return;
  const ByteReader rest = Range(trak, kBoxHeaderBytes + tkhd.Size());
  size_t at = 0;
  ByteReader mdia;
  if (SearchBoxType(Mp4Code("mdia"), rest, &at) && BoxAt(rest, at, &type, &mdia)) ReadMedia(mdia, track);
}

s32 ReadTracks(const ByteReader& moov, std::vector<MP4Track>* tracks) {
  u8 version = 0;
  ByteReader v = moov;
  if (!v.Seek(kMovieHeaderAt + kBoxHeaderBytes) || !v.U8(&version)) return SP_ERR_NO_STRUCTURE;
  const u32 nextTrackId = Be32At(moov, version == 1 ? kNextTrackIdV1 : kNextTrackIdV0);
  // next_track_ID 0 is no track count; the walk ends inside the box whatever it says.
  const u32 trackCount = nextTrackId > 0 ? nextTrackId - 1 : 0;
  const ByteReader rest = Range(moov, kMinMovieBoxBytes);
  size_t at = 0;
  if (!SearchBoxType(Mp4Code("trak"), rest, &at)) return SP_OK;
  u32 type = 0;
  ByteReader trak;
  // Consecutive track boxes; the walk ends at the first box that is not one (a size of 0 included).
  for (u32 i = 0; i < trackCount && BoxAt(rest, at, &type, &trak) && type == Mp4Code("trak"); ++i) {
    MP4Track track;
    ReadTrack(trak, &track);
    tracks->push_back(std::move(track));
    at += trak.Size();
  }
  return SP_OK;
}

}  // namespace

bool SearchBoxType(u32 code, const ByteReader& range, size_t* at) {
  const size_t size = range.Size();
  const u8* bytes = range.Here() - range.Pos();
  if (range.Here() == nullptr || size < kBoxHeaderBytes) return false;
  const u8 first = static_cast<u8>(code >> 24);
  for (size_t p = 4; p <= size - 4;) {
    const void* hit = std::memchr(bytes + p, first, size - 3 - p);
    if (hit == nullptr) return false;
    p = static_cast<size_t>(static_cast<const u8*>(hit) - bytes);
    const u32 value = static_cast<u32>(bytes[p]) << 24 | static_cast<u32>(bytes[p + 1]) << 16 |
                      static_cast<u32>(bytes[p + 2]) << 8 | bytes[p + 3];
    if (value == code) {
      *at = p - 4;
      return true;
    }
    ++p;
  }
  return false;
}

s32 FindMovieBox(FileCursor* cursor, const std::atomic<bool>* stop) {
  std::unique_ptr<u8[]> block(new (std::nothrow) u8[kMp4ScanBlockBytes]);
  if (block == nullptr) return SP_ERR_MEMORY;
  const u64 fileSize = cursor->Size();
  u64 blockAt = cursor->Position();
  u32 n = 0;  // bytes of the file at blockAt held in block
  u64 from = blockAt;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return SP_ERR_NO_STRUCTURE;
    // A box that ends inside the block is followed there: many small boxes cost one read.
    if (from < blockAt || from - blockAt >= n) {
      blockAt = from;
      cursor->SeekTo(blockAt);
      n = cursor->Read(block.get(), kMp4ScanBlockBytes);
      if (n == 0) return SP_ERR_NO_STRUCTURE;
    }
    const u32 start = static_cast<u32>(from - blockAt);
    // A window of the last four bytes, compared with the codes after each byte.
    u32 window = 0xFFFFFFFFu;
    u64 codeAt = 0;
    bool found = false;
    for (u32 i = start; i < n; ++i) {
      window = window << 8 | block[i];
      // A code in the first four bytes of the file has no size in front of it: no box.
      if (i >= start + 3 && IsTopLevelCode(window) && blockAt + i - 3 >= 4) {
        codeAt = blockAt + i - 3;
        found = true;
        break;
      }
    }
    if (!found) {
      // On by the block less three bytes, so that a code split between two blocks is seen.
      if (n - start <= 3) return SP_ERR_NO_STRUCTURE;
      from = blockAt + n - 3;
      n = 0;
      continue;
    }
    const u64 boxAt = codeAt - 4;
    if (window == kMoov) {
      cursor->SeekTo(boxAt);
      return SP_OK;
    }
    // Known boxes are stepped over by their sizes, read unsigned.
    u8 head[kLargeHeaderBytes] = {};
    u32 got = 0;
    if (boxAt >= blockAt && kLargeHeaderBytes <= n - (boxAt - blockAt)) {
      std::memcpy(head, block.get() + (boxAt - blockAt), kLargeHeaderBytes);
      got = kLargeHeaderBytes;
    } else {
      FileCursor header(cursor->File());
      header.SeekTo(boxAt);
      got = header.Read(head, sizeof head);
    }
    ByteReader h(head, got);
    u32 size = 0;
    u32 type = 0;
    u64 next = boxAt + kBoxHeaderBytes;  // sizes that cannot be a box resume the scan behind the header
    if (!h.Be32(&size) || !h.FourCC(&type)) return SP_ERR_NO_STRUCTURE;
    if (size == kSizeToEnd) return SP_ERR_NO_STRUCTURE;  // the box runs to the end of the file
    if (size == kSizeLarge) {
      u64 large = 0;
      if (h.Be64(&large) && large >= kLargeHeaderBytes) {
        if (large > fileSize - boxAt) return SP_ERR_NO_STRUCTURE;  // nothing follows it in the file
        next = boxAt + large;
      }
    } else if (size >= kBoxHeaderBytes) {
      if (size > fileSize - boxAt) return SP_ERR_NO_STRUCTURE;
      next = boxAt + size;
    }
    from = next;
  }
}

s32 ReadMovieBox(FileCursor* cursor, std::vector<MP4Track>* tracks) {
  const u64 at = cursor->Position();
  const u64 fileSize = cursor->Size();
  u8 head[kBoxHeaderBytes];
  if (!cursor->ReadExact(head, sizeof head)) return SP_ERR_NO_STRUCTURE;
  cursor->SeekTo(at);
  ByteReader h(head, sizeof head);
  u32 size = 0;
  u32 type = 0;
  if (!h.Be32(&size) || !h.FourCC(&type) || type != kMoov) return SP_ERR_NO_STRUCTURE;
  const u64 rest = at <= fileSize ? fileSize - at : 0;
  // A movie box that runs to the end of the file is taken as that; a 64-bit size is not supported.
  const u64 boxSize = size == kSizeToEnd ? rest : size;
  if (size == kSizeLarge || boxSize < kMinMovieBoxBytes || boxSize > rest) return SP_ERR_NO_STRUCTURE;
  if (boxSize > sp_limits::kMaxMovieBoxBytes) return SP_ERR_MEMORY;
  std::unique_ptr<u8[]> box(new (std::nothrow) u8[boxSize]);
  if (box == nullptr) return SP_ERR_MEMORY;
  if (!cursor->ReadExact(box.get(), static_cast<u32>(boxSize))) return SP_ERR_NO_STRUCTURE;
  return ReadMovieBoxBytes(box.get(), static_cast<size_t>(boxSize), tracks);
}

s32 ReadMovieBoxBytes(const u8* box, size_t size, std::vector<MP4Track>* tracks) {
  ByteReader r(box, size);
  u32 claimed = 0;
  u32 type = 0;
  if (!r.Be32(&claimed) || !r.FourCC(&type) || type != kMoov) return SP_ERR_NO_STRUCTURE;
  // The box is what its size says, and no more than the bytes given.
  const size_t boxSize = claimed == kSizeToEnd ? size : claimed;
  if (claimed == kSizeLarge || boxSize < kMinMovieBoxBytes || boxSize > size) return SP_ERR_NO_STRUCTURE;
  try {
    return ReadTracks(ByteReader(box, boxSize), tracks);
  } catch (const std::bad_alloc&) {
    return SP_ERR_MEMORY;
  }
}
