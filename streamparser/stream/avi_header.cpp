#include "streamparser/stream/avi_header.h"

#include <new>

#include "streamparser/es/h264_es_parser.h"
#include "streamparser/es/mpeg4_es_parser.h"
#include "streamparser/stream/wave_format_tag.h"

namespace avi {
namespace {

constexpr u32 kScanMode = 2;
constexpr s32 kVideoMPEG4 = 1;
constexpr s32 kVideoH264 = 2;
constexpr s32 kVideoMJPEG = 3;
constexpr s32 kAudioG711 = 14;
constexpr s32 kAudioDefault = 16;
// bitsPerSample from the stream header's sample size: 8 bits a byte, this value
// for sizes of eight bytes and more (a block of several samples, not one).
constexpr u64 kBitsCap = 64;
constexpr u32 kBitsWhenCapped = 16;

// A handler as stored (first character in the low byte) against four characters.
constexpr bool Is(u32 handler, const char (&fourcc)[5]) {
  return handler ==
         (static_cast<u32>(static_cast<u8>(fourcc[0])) | static_cast<u32>(static_cast<u8>(fourcc[1])) << 8 |
          static_cast<u32>(static_cast<u8>(fourcc[2])) << 16 |
          static_cast<u32>(static_cast<u8>(fourcc[3])) << 24);
}

// Microsoft AVI 'strh' (AVISTREAMHEADER), fields in file order.
[[nodiscard]] bool ReadStreamHeader(ByteReader r, StreamHeader* h) {
  return r.FourCC(&h->type) &&               // fccType
         r.Le32(&h->handler) &&              // fccHandler
         r.Le32(&h->flags) &&                // dwFlags
         r.Le16(&h->priority) &&             // wPriority
         r.Le16(&h->language) &&             // wLanguage
         r.Le32(&h->initialFrames) &&        // dwInitialFrames
         r.Le32(&h->scale) &&                // dwScale
         r.Le32(&h->rate) &&                 // dwRate
         r.Le32(&h->start) &&                // dwStart
         r.Le32(&h->length) &&               // dwLength
         r.Le32(&h->suggestedBufferSize) &&  // dwSuggestedBufferSize
         r.Le32(&h->quality) &&              // dwQuality
         r.Le32(&h->sampleSize) &&           // dwSampleSize
         r.Le16(&h->frame[0]) && r.Le16(&h->frame[1]) && r.Le16(&h->frame[2]) &&
         r.Le16(&h->frame[3]);  // rcFrame
}

// AVIMAINHEADER, fields in file order.
[[nodiscard]] bool ReadMainHeader(ByteReader r, MainHeader* m) {
  return r.Le32(&m->microSecPerFrame) &&     // dwMicroSecPerFrame
         r.Le32(&m->maxBytesPerSec) &&       // dwMaxBytesPerSec
         r.Le32(&m->paddingGranularity) &&   // dwPaddingGranularity
         r.Le32(&m->flags) &&                // dwFlags
         r.Le32(&m->totalFrames) &&          // dwTotalFrames
         r.Le32(&m->initialFrames) &&        // dwInitialFrames
         r.Le32(&m->streams) &&              // dwStreams
         r.Le32(&m->suggestedBufferSize) &&  // dwSuggestedBufferSize
         r.Le32(&m->width) &&                // dwWidth
         r.Le32(&m->height) &&               // dwHeight
         r.Le32(&m->reserved[0]) && r.Le32(&m->reserved[1]) && r.Le32(&m->reserved[2]) &&
         r.Le32(&m->reserved[3]);  // dwReserved
}

// One stream list in a reader of its own bytes. The stream header's own size field is
// taken to be 56, so its format block starts 84 bytes into the list. False when the list
// does not have that shape or its entry's bytes are not all there.
bool ReadStreamList(ByteReader list, StreamTable* table) {
  u32 tag = 0, size = 0, type = 0, headerTag = 0, headerSize = 0;
  ByteReader header, format;
  if (!list.FourCC(&tag) || tag != kLIST) return false;              // "LIST"
  if (!list.Le32(&size) || !list.FourCC(&type)) return false;        // its size, "strl" (not checked)
  if (!list.FourCC(&headerTag) || headerTag != kStrh) return false;  // "strh"
  if (!list.Le32(&headerSize)) return false;                         // taken to be 56
  if (!list.Sub(kStreamHeaderBytes, &header)) return false;
  StreamHeader h;
  if (!ReadStreamHeader(header, &h)) return false;
  if (!list.Skip(kChunkHeaderBytes)) return false;  // "strf" and its size
  if (h.type == kVids) {
    BitmapInfo b;
    if (!list.Sub(kBitmapInfoBytes, &format) || !ReadBitmapInfo(format, &b)) return false;
    table->videoHeader = h;
    table->videoFormat = b;
  } else if (h.type == kAuds) {
    WaveFormat w;
    if (!list.Sub(kWaveFormatBytes, &format) || !ReadWaveFormat(format, &w)) return false;
    table->audioHeader = h;
    table->audioPresent = 1;
    table->audioFormat = w;
  }
  return true;
}

// A stream entry's frame rate: rate / scale, when it has a scale.
void SetFrameRate(const StreamHeader& h, SP_FRAME_INFO* rec) {
  if (h.scale != 0) rec->frameRate = h.rate / h.scale;
}

}  // namespace

// BITMAPINFOHEADER, fields in file order.
bool ReadBitmapInfo(ByteReader r, BitmapInfo* b) {
  return r.Le32(&b->size) &&           // biSize
         r.Le32(&b->width) &&          // biWidth
         r.Le32(&b->height) &&         // biHeight
         r.Le16(&b->planes) &&         // biPlanes
         r.Le16(&b->bitCount) &&       // biBitCount
         r.Le32(&b->compression) &&    // biCompression
         r.Le32(&b->sizeImage) &&      // biSizeImage
         r.Le32(&b->xPelsPerMeter) &&  // biXPelsPerMeter
         r.Le32(&b->yPelsPerMeter) &&  // biYPelsPerMeter
         r.Le32(&b->clrUsed) &&        // biClrUsed
         r.Le32(&b->clrImportant);     // biClrImportant
}

// The first 16 bytes of WAVEFORMATEX, fields in file order.
bool ReadWaveFormat(ByteReader r, WaveFormat* w) {
  return r.Le16(&w->formatTag) &&       // wFormatTag
         r.Le16(&w->channels) &&        // nChannels
         r.Le32(&w->samplesPerSec) &&   // nSamplesPerSec
         r.Le32(&w->avgBytesPerSec) &&  // nAvgBytesPerSec
         r.Le16(&w->blockAlign) &&      // nBlockAlign
         r.Le16(&w->bitsPerSample);     // wBitsPerSample
}

s32 VideoCodec(u32 handler) {
  if (Is(handler, "XVID") || Is(handler, "DIVX") || Is(handler, "xvid") || Is(handler, "divx") ||
      Is(handler, "FMP4") || Is(handler, "N264")) {
    return kVideoMPEG4;
  }
  if (Is(handler, "H264") || Is(handler, "h264")) return kVideoH264;
  if (Is(handler, "MJPG")) return kVideoMJPEG;
  return 0;
}

s32 AudioCodec(u32 handler) {
  const u32 mapped = MapWaveFormatTag(handler);
  if (mapped != 0) return static_cast<s32>(mapped);
  if (Is(handler, "G711") || Is(handler, "g711")) return kAudioG711;
  return kAudioDefault;
}

u32 ChunkKind(u32 code) {
  switch (code & 0xFFFFu) {
    case Code(0, 0, 'd', 'b'):
    case Code(0, 0, 'd', 'c'):
      return kKindVideo;
    case Code(0, 0, 'w', 'b'):
      return kKindAudio;
    default:
      return kKindOther;
  }
}

CESParser* CreateESParser(s32 videoCodec) {
  if (videoCodec == kVideoMPEG4) return new (std::nothrow) CMPEG4ESParser();
  if (videoCodec == kVideoH264) return new (std::nothrow) CH264ESParser();
  return nullptr;
}

void WalkStreamLists(ByteReader lists, StreamTable* table) {
  while (lists.Remaining() >= kListHeaderBytes) {
    // The list's size comes at its offset 4; it is read once more inside its own reader.
    const size_t at = lists.Pos();
    ByteReader peek(lists.Here(), lists.Remaining());
    u32 tag = 0, size = 0;
    if (!peek.FourCC(&tag) || !peek.Le32(&size)) return;
    // 8 bytes at least, so the walk always moves on; as far as the bytes go at most.
    const u64 listBytes = static_cast<u64>(kChunkHeaderBytes) + size;
    const size_t take = listBytes < lists.Remaining() ? static_cast<size_t>(listBytes) : lists.Remaining();
    ByteReader list;
    if (!lists.Sub(take, &list) || !ReadStreamList(list, table)) return;
    if (lists.Pos() == at) return;
  }
}

bool Headers::ReadBody(ByteReader body) {
  ByteReader mainBytes;
  if (!body.Skip(kChunkHeaderBytes) || !body.Sub(kMainHeaderBytes, &mainBytes)) return false;  // "avih", size
  MainHeader m;
  if (!ReadMainHeader(mainBytes, &m)) return false;
  main = m;
  WalkStreamLists(ByteReader(body.Here(), body.Remaining()), &streams);
  videoCodec = VideoCodec(streams.videoHeader.handler);
  audioCodec = AudioCodec(streams.audioHeader.handler);
  return true;
}

bool Headers::Read(ByteReader list) {
  return list.Skip(kListHeaderBytes) && ReadBody(list);  // "LIST", size, "hdrl"
}

void Headers::Describe(u32 kind, SP_FRAME_INFO* rec) const {
  rec->scanMode = kScanMode;
  if (kind == kKindVideo) {
    SetFrameRate(streams.videoHeader, rec);
    rec->width = main.width;
    rec->height = main.height;
    rec->encodeType = static_cast<u32>(videoCodec);
  } else if (kind == kKindAudio) {
    SetFrameRate(streams.audioHeader, rec);
    rec->encodeType = static_cast<u32>(audioCodec);
    rec->sampleRate = streams.audioFormat.samplesPerSec;
    rec->channels = streams.audioFormat.channels;
    const u64 bits = 8 * static_cast<u64>(streams.audioHeader.sampleSize);
    rec->bitsPerSample = bits >= kBitsCap ? kBitsWhenCapped : static_cast<u32>(bits);
  }
}

void Headers::Number(u32 kind, SP_FRAME_INFO* rec) {
  if (kind == kKindVideo) rec->frameSeq = videoSeq++;
  if (kind == kKindAudio) rec->frameSeq = audioSeq++;
}

}  // namespace avi
