#include "streamparser/stream/zrav_stream.h"

#include <new>

#include "streamparser/core/crc32.h"

namespace {

// Header fields (offsets from the frame start).
constexpr s32 kOffKind = 4;
constexpr s32 kOffSubKind = 5;
constexpr s32 kOffSequence = 8;
constexpr s32 kOffLength = 12;
constexpr s32 kOffDateTime = 16;
constexpr s32 kOffTimeStamp = 20;
constexpr s32 kOffExtLength = 22;
constexpr s32 kOffChecksum = 23;

constexpr u32 kSeqNone = 0xFFFFFFFFu;

// Frame kinds.
constexpr u8 kKindI = 0xFD;
constexpr u8 kKindP = 0xFC;
constexpr u8 kKindB = 0xFE;
constexpr u8 kKindFB = 0xFB;
constexpr u8 kKindAudio = 0xF0;
constexpr u8 kKindData = 0xF1;
constexpr u8 kKindData55 = 0x55;

constexpr u32 kTypeVideo = 1;
constexpr u32 kTypeAudio = 2;
constexpr u32 kTypeData = 3;
constexpr u32 kSubI = 0;
constexpr u32 kSubP = 1;
constexpr u32 kSubB = 2;
constexpr u32 kSubFB = 8;

// frameSubType of data frames of kind 0xF1, by subKind.
constexpr u32 kDataSubTypes[] = {15, 0, 0, 0, 0, 7, 0, 0, 13, 12, 10, 9, 12, 14};
constexpr u32 kDataSubTypeCount = sizeof kDataSubTypes / sizeof kDataSubTypes[0];

// Audio sample rates by the rate index of block 0x83; larger indexes give 8000.
constexpr u32 kAudioRates[] = {8000, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
constexpr u32 kAudioRateCount = sizeof kAudioRates / sizeof kAudioRates[0];
constexpr u32 kDefaultAudioRate = 8000;

// Payload checksum methods of block 0x88.
constexpr u8 kSumWords = 0;
constexpr u8 kSumXor = 1;
constexpr u8 kSumCrc32 = 2;

inline u16 Le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 Le32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}
inline bool IsTrailerMagic(const u8* p) { return p[0] == 'z' && p[1] == 'r' && p[2] == 'a' && p[3] == 'v'; }
inline bool IsMagic(const u8* p, const char* m) {
  return p[0] == m[0] && p[1] == m[1] && p[2] == m[2] && p[3] == m[3];
}

// Size of an extension block by its tag, 0 for a byte that is no known tag.
constexpr u32 ExtBlockSize(u8 tag) {
  switch (tag) {
    case 0x80:
    case 0x81:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x89:
    case 0x94:
    case 0x96:
      return 4;
    case 0x82:
    case 0x88:
    case 0x92:
    case 0x93:
    case 0x95:
      return 8;
    default:
      return 0;
  }
}

// scanMode from the scan byte of blocks 0x80 and 0x82.
constexpr u32 ScanMode(u8 b) { return b == 1 ? 1 : b == 2 ? 0 : 2; }

// extMode of blocks 0x89 and 0x95.
constexpr u32 ExtMode(u8 b) { return b + 1u <= 3u ? b + 1u : 0u; }

// 32-bit wrapping sum of little-endian words; a 1-3 byte tail is one more word, high bytes zero.
u32 SumWords(const u8* p, u32 n) {
  u32 sum = 0;
  u32 i = 0;
  for (; n - i >= 4; i += 4) sum += Le32(p + i);
  u32 tail = 0;
  for (u32 k = 0; i + k < n; ++k) tail |= static_cast<u32>(p[i + k]) << (8 * k);
  return sum + tail;
}

u32 XorBytes(const u8* p, u32 n) {
  if (n < 2) return 0;
  u8 x = 0;
  for (u32 i = 0; i < n; ++i) x ^= p[i];
  return x;
}

bool PayloadChecksumMatches(const u8* block, const u8* payload, u32 n) {
  const u32 stored = Le32(block + 1);
  switch (block[7]) {
    case kSumWords:
      return SumWords(payload, n) == stored;
    case kSumXor:
      return XorBytes(payload, n) == stored;
    case kSumCrc32:
      return Crc32(payload, n) == stored;
    default:
      return stored == 0;
  }
}

void SetKind(u8 kind, u8 subKind, SP_FRAME_INFO* rec) {
  switch (kind) {
    case kKindI:
      rec->frameType = kTypeVideo;
      rec->frameSubType = kSubI;
      break;
    case kKindP:
      rec->frameType = kTypeVideo;
      rec->frameSubType = kSubP;
      break;
    case kKindB:
      rec->frameType = kTypeVideo;
      rec->frameSubType = kSubB;
      break;
    case kKindFB:
      rec->frameType = kTypeVideo;
      rec->frameSubType = kSubFB;
      break;
    case kKindAudio:
      rec->frameType = kTypeAudio;
      break;
    case kKindData:
      rec->frameType = kTypeData;
      if (subKind < kDataSubTypeCount) rec->frameSubType = kDataSubTypes[subKind];
      break;
    case kKindData55:
      rec->frameType = kTypeData;
      rec->frameSubType = subKind == 0 ? 256 : subKind;
      break;
    default:
      break;
  }
}

// Video codec byte of block 0x81.
void SetVideoCodec(u8 codec, SP_FRAME_INFO* rec) {
  switch (codec) {
    case 1:
      rec->encodeType = 1;
      rec->codecVariant = 0;
      break;
    case 2:
      rec->encodeType = 2;
      rec->codecVariant = 2;
      break;
    case 5:
      rec->encodeType = 3;
      rec->codecVariant = 5;
      break;
    case 8:
      rec->encodeType = 4;
      rec->codecVariant = 1;
      break;
    case 11:
      rec->encodeType = 11;
      break;
    default:
      rec->encodeType = 12;
      rec->codecVariant = 15;
      break;
  }
}

// Packed date: bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month, 26-31 year - 2000.
void SetDate(u32 d, SP_FRAME_INFO* rec) {
  rec->second = d & 0x3F;
  rec->minute = (d >> 6) & 0x3F;
  rec->hour = (d >> 12) & 0x1F;
  rec->day = (d >> 17) & 0x1F;
  rec->month = (d >> 22) & 0x0F;
  rec->year = (d >> 26) + 2000;
  rec->millisecond = 0;
}

}  // namespace

bool CZRAVStream::IsStartCode(u32 code) {
  if (code != kCodeZRAV && code != kCodeZrav) return false;
  lastCode_ = code;
  return true;
}

bool CZRAVStream::IsEndCode(u32 code) { return code == kCodeZRAV || code == kCodeZrav; }

void CZRAVStream::SetFrameLength(s32 start, u32 code, s32 codeEnd, SP_FRAME_INFO* rec) {
  if (code == kCodeZrav) {
    // The trailer found belongs to the frame: its magic and its 4 length bytes.
    rec->frameLength = static_cast<u32>(codeEnd - start + 5);
    return;
  }
  CStreamParseBase::SetFrameLength(start, code, codeEnd, rec);
}

bool CZRAVStream::Untrusted(SP_FRAME_INFO* rec) {
  rec->frameLength = 4;
  rec->frameStatus = SP_STATUS_SEARCHED;
  return true;
}

bool CZRAVStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  if (lastCode_ == kCodeZrav) {
    // A trailer met where a frame should start: step over its magic.
    u8* p = data->GetPtr(start, 4);
    rec->frameStatus = SP_STATUS_LONE_TRAILER;
    rec->frameLength = 4;
    rec->pFrame = p;
    rec->pPayload = p;
    return true;
  }
  if (lastCode_ != kCodeZRAV) return false;
  ext88_ = nullptr;
  ext89_ = false;
  ext94_ = false;

  const s32 available = data->Length() - start;
  if (available < kHeaderSize) return false;
  const u8* h = data->GetPtr(start, kHeaderSize);
  if (h == nullptr) return Untrusted(rec);
  const s32 length = static_cast<s32>(Le32(h + kOffLength));
  const u8 extLength = h[kOffExtLength];
  // A length that leaves no room for header, extensions and trailer has no frame layout.
  if (length < kMinFrameLength + extLength || static_cast<u32>(length) > static_cast<u32>(data->Capacity())) {
    return Untrusted(rec);
  }
  if (available < length) return false;
  u8* f = data->GetPtr(start, length);
  if (f == nullptr) return Untrusted(rec);
#if defined(__GNUC__)
  // The trailer, checked next, usually lies in a cache line not read yet.
  __builtin_prefetch(f + length - kTrailerSize);
#endif

  subKind_ = f[kOffSubKind];
  SetKind(f[kOffKind], subKind_, rec);
  WalkExtensions(f + kHeaderSize, extLength, rec);

  rec->streamType = ext94_ ? kStreamType94 : kStreamType;
  rec->frameLength = static_cast<u32>(length);
  rec->pFrame = f;
  rec->pPayload = f + kHeaderSize + extLength;
  rec->payloadLength = static_cast<u32>(length - kMinFrameLength - extLength);

  rec->frameSeq = Le32(f + kOffSequence);
  rec->timeStamp = Le16(f + kOffTimeStamp);
  SetDate(Le32(f + kOffDateTime), rec);

  // Non-key video frames carry the description of the last I frame.
  if (rec->frameType == kTypeVideo) {
    if (rec->frameSubType == kSubI) {
      lastKeyFrame_ = *rec;
    } else if (rec->frameSubType == kSubP || rec->frameSubType == kSubB) {
      rec->encodeType = lastKeyFrame_.encodeType;
      rec->scanMode = lastKeyFrame_.scanMode;
      rec->width = lastKeyFrame_.width;
      rec->height = lastKeyFrame_.height;
      rec->codecVariant = lastKeyFrame_.codecVariant;
      rec->frameRate = lastKeyFrame_.frameRate;
    }
  }
  if (ext89_) rec->extLength = rec->payloadLength;
  return true;
}

void CZRAVStream::WalkExtensions(const u8* ext, u32 n, SP_FRAME_INFO* rec) {
  u32 i = 0;
  while (i < n) {
    const u8* b = ext + i;
    const u32 size = ExtBlockSize(b[0]);
    if (size == 0) {  // not a tag: skip the byte alone
      ++i;
      continue;
    }
    if (size > n - i) break;  // a block cut by the end of the area ends the walk
    switch (b[0]) {
      case 0x80:
        rec->scanMode = ScanMode(b[1]);
        rec->width = b[2] * 8u;
        rec->height = b[3] * 8u;
        break;
      case 0x81:
        SetVideoCodec(b[2], rec);
        rec->frameRate = b[3];
        break;
      case 0x82:
        rec->scanMode = ScanMode(b[1]);
        rec->width = Le16(b + 4);
        rec->height = Le16(b + 6);
        break;
      case 0x83:
        rec->channels = b[1];
        rec->encodeType = b[2] == 10 ? 22u : b[2];
        rec->bitsPerSample = (b[2] == 7 || b[2] == 30) ? 8u : 16u;
        rec->sampleRate = b[3] < kAudioRateCount ? kAudioRates[b[3]] : kDefaultAudioRate;
        break;
      case 0x85:
        rec->ext85Bytes[0] = b[1];
        rec->ext85Bytes[1] = b[2];
        rec->ext85Bytes[2] = b[3];
        break;
      case 0x88:
        ext88_ = b;
        break;
      case 0x89:
        rec->extMode = ExtMode(b[1]);
        ext89_ = true;
        break;
      case 0x92:
        rec->ext92Value1 = Le16(b + 2);
        rec->ext92Value2 = Le16(b + 4);
        break;
      case 0x93:
        rec->ext93Present = 1;
        for (int k = 0; k < 4; ++k) rec->ext93Bytes[k] = b[1 + k];
        break;
      case 0x94:
        rec->ext94Bytes[0] = b[1];
        rec->ext94Bytes[1] = b[2];
        ext94_ = true;
        break;
      case 0x95:
        rec->extMode = ExtMode(b[1]);
        rec->extLength = Le32(b + 4);
        break;
      case 0x96:
        rec->ext96Bytes[0] = b[1];
        rec->ext96Bytes[1] = b[2];
        break;
      default:  // 0x84: carries nothing the record shows
        break;
    }
    i += size;
  }
  if (rec->encodeType == 1 || rec->encodeType == 2) rec->scanMode = 2;
}

void CZRAVStream::CheckSequence(const SP_FRAME_INFO& rec) {
  const u32 seq = rec.frameSeq;
  if (lastVideoSeq_ == kSeqNone || lastVideoSeq_ + 1 == seq) {
    lastVideoSeq_ = seq;
    return;
  }
  if (lastVideoSeq_ == seq) return;
  lastVideoSeq_ = seq;
  // Frames were lost: a notice record goes out ahead of this frame.
  SP_FRAME_INFO notice{};
  notice.frameType = rec.frameType;
  notice.frameSeq = seq - 1;
  notice.frameStatus = SP_STATUS_FRAMES_LOST;
  if (sink_ != nullptr) sink_->OnFrame(&notice);
}

void CZRAVStream::CheckPicture(SP_FRAME_INFO* rec) {
  if (rec->payloadLength < kPictureHeaderSize) {
    rec->frameStatus = SP_STATUS_PICTURE_SUM;
    return;
  }
  const u8* p = rec->pPayload;
  if (IsMagic(p, "BMP ")) {
    rec->frameSubType = 6;
  } else if (IsMagic(p, "JPEG")) {
    rec->frameSubType = 5;
  } else if (IsMagic(p, "TEXT")) {
    rec->frameSubType = 4;
  }
  const u32 checksum = Le32(p + 4);
  const u32 pictureLength = Le32(p + 8);
  const u32 present = rec->payloadLength - kPictureHeaderSize;
  rec->pPayload += kPictureHeaderSize;
  // The record never claims more picture bytes than the payload holds.
  rec->payloadLength = pictureLength <= present ? pictureLength : present;
  if (pictureLength != present || !IsTrailerMagic(rec->pPayload + pictureLength) ||
      Crc32(rec->pPayload, pictureLength) != checksum) {
    rec->frameStatus = SP_STATUS_PICTURE_SUM;
  }
}

bool CZRAVStream::CheckFrame(CLogicData* /*data*/, s32 /*start*/, SP_FRAME_INFO* rec) {
  if (rec->frameType == kTypeVideo) CheckSequence(*rec);

  const u8* f = rec->pFrame;
  const u32 length = rec->frameLength;
  if (f == nullptr || length < static_cast<u32>(kMinFrameLength)) return true;  // not from ParseHeader
  if (!IsTrailerMagic(f + length - kTrailerSize)) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    return true;
  }
  u8 sum = 0;
  for (s32 i = 0; i < kOffChecksum; ++i) sum = static_cast<u8>(sum + f[i]);
  if (sum != f[kOffChecksum]) {
    rec->frameStatus = SP_STATUS_HEADER_SUM;
    return true;
  }
  if (Le32(f + length - 4) != length) {
    rec->frameStatus = SP_STATUS_TRAILER_LENGTH;
    return true;
  }
  if (ext88_ != nullptr && !PayloadChecksumMatches(ext88_, rec->pPayload, rec->payloadLength)) {
    rec->frameStatus = SP_STATUS_PAYLOAD_SUM;
    return true;
  }
  if (subKind_ == kSubKindPicture) CheckPicture(rec);
  return true;
}

IStreamAnalzyer* CreateZRAVStream(u32 /*param*/) { return new (std::nothrow) CZRAVStream(); }
