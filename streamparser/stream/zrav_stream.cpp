#include "streamparser/stream/zrav_stream.h"

#include <new>

#include "streamparser/core/crc32.h"
#include "streamparser/stream/key_frame_rule.h"

namespace {

using device_common::AudioBitsPerSample;
using device_common::AudioSampleRate;

// Header bytes covered by the header checksum (the checksum byte follows them).
constexpr size_t kSummedHeaderBytes = 23;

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
constexpr u32 kSubData55None = 256;  // kind 0x55 with subKind 0

// frameSubType of data frames of kind 0xF1, by subKind.
constexpr u32 kDataSubTypes[] = {15, 0, 0, 0, 0, 7, 0, 0, 13, 12, 10, 9, 12, 14};
constexpr u32 kDataSubTypeCount = sizeof kDataSubTypes / sizeof kDataSubTypes[0];

// Extension block tags.
constexpr u8 kExtSize = 0x80;        // scan mode, picture size in units of 8
constexpr u8 kExtVideo = 0x81;       // video codec, frame rate
constexpr u8 kExtSizeWide = 0x82;    // scan mode, picture size in pixels
constexpr u8 kExtAudio = 0x83;       // channels, audio codec, rate index
constexpr u8 kExt84 = 0x84;          // carries nothing the record shows
constexpr u8 kExt85 = 0x85;          // three bytes
constexpr u8 kExtPayloadSum = 0x88;  // payload checksum value and method
constexpr u8 kExt89 = 0x89;          // extMode; extLength becomes the payload length
constexpr u8 kExt92 = 0x92;          // two u16 values
constexpr u8 kExt93 = 0x93;          // four bytes
constexpr u8 kExt94 = 0x94;          // two bytes; another stream type
constexpr u8 kExt95 = 0x95;          // extMode and an extLength
constexpr u8 kExt96 = 0x96;          // two bytes

// Audio codec byte 10 is reported as codec 22.
constexpr u8 kAudioCodec10 = 10;
constexpr u32 kAudioCodec10Reported = 22;

// Picture magics of picture payloads and the frameSubType each gives.
constexpr u32 kPictureBmp = 0x424D5020;   // "BMP "
constexpr u32 kPictureJpeg = 0x4A504547;  // "JPEG"
constexpr u32 kPictureText = 0x54455854;  // "TEXT"
constexpr u32 kSubBmp = 6;
constexpr u32 kSubJpeg = 5;
constexpr u32 kSubText = 4;

// Size of an extension block (its tag included) by its tag, 0 for a byte that is no known tag.
constexpr u32 ExtBlockSize(u8 tag) {
  switch (tag) {
    case kExtSize:
    case kExtVideo:
    case kExtAudio:
    case kExt84:
    case kExt85:
    case kExt89:
    case kExt94:
    case kExt96:
      return 4;
    case kExtSizeWide:
    case kExtPayloadSum:
    case kExt92:
    case kExt93:
    case kExt95:
      return 8;
    default:
      return 0;
  }
}

// scanMode from the scan byte of blocks 0x80 and 0x82.
constexpr u32 ScanMode(u8 b) { return b == 1 ? 1 : b == 2 ? 0 : 2; }

// extMode of blocks 0x89 and 0x95.
constexpr u32 ExtMode(u8 b) { return b + 1u <= 3u ? b + 1u : 0u; }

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
      rec->frameSubType = subKind == 0 ? kSubData55None : subKind;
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

s32 CZRAVStream::Flush(CLogicData* data, IFrameCallBack* sink) { return ParseToEnd(data, sink); }

void CZRAVStream::DeliverFrame(SP_FRAME_INFO* rec) {
  // Only a key frame that passed its checks describes the P and B frames after it.
  if (keyFrame_ && rec->frameStatus == SP_STATUS_OK) lastKeyFrame_ = *rec;
  keyFrame_ = false;
  CStreamParseBase::DeliverFrame(rec);
}

bool CZRAVStream::Untrusted(SP_FRAME_INFO* rec) {
  rec->frameLength = 4;
  rec->frameStatus = SP_STATUS_SEARCHED;
  return true;
}

// Header fields, one per line in file order.
bool CZRAVStream::ReadHeader(ByteReader r, Header* h) {
  return r.FourCC(&h->magic) &&    // "ZRAV"
         r.U8(&h->kind) &&         // frame kind
         r.U8(&h->subKind) &&      // sub-type of data frames; 6 marks a picture
         r.Skip(2) &&              // not used
         r.Le32(&h->sequence) &&   // frame number
         r.Le32(&h->length) &&     // whole frame, header to trailer
         r.Le32(&h->dateTime) &&   // packed recording time
         r.Le16(&h->timeStamp) &&  // time stamp
         r.U8(&h->extLength) &&    // bytes of extension blocks after the header
         r.U8(&h->checksum);       // 8-bit sum of the bytes before it
}

bool CZRAVStream::ParseHeader(CLogicData* data, s32 start, SP_FRAME_INFO* rec) {
  keyFrame_ = false;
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
  payloadSum_ = false;
  ext89_ = false;
  ext94_ = false;

  // At the end of the data a frame that is not all there never will be: it is broken,
  // and the search for its end goes on at the next sync code.
  const s32 available = data->Length() - start;
  if (available < kHeaderSize) return AtEnd() ? Untrusted(rec) : false;
  const u8* h = data->GetPtr(start, kHeaderSize);
  Header header;
  if (h == nullptr || !ReadHeader(ByteReader(h, kHeaderSize), &header)) return Untrusted(rec);
  // A length beyond the carry-over could never be completed, and one that leaves no room
  // for header, extensions and trailer has no frame layout.
  if (header.length > static_cast<u32>(data->Capacity()) ||
      header.length < static_cast<u32>(kMinFrameLength) + header.extLength) {
    return Untrusted(rec);
  }
  const s32 length = static_cast<s32>(header.length);
  if (available < length) return AtEnd() ? Untrusted(rec) : false;
  u8* f = data->GetPtr(start, length);
  if (f == nullptr) return Untrusted(rec);
#if defined(__GNUC__)
  // The trailer, checked next, usually lies in a cache line not read yet.
  __builtin_prefetch(f + length - kTrailerSize);
#endif
  ByteReader frame(f, header.length);
  ByteReader afterHeader;
  if (!frame.Skip(kHeaderSize) || !frame.Sub(frame.Remaining(), &afterHeader)) return Untrusted(rec);

  subKind_ = header.subKind;
  SetKind(header.kind, header.subKind, rec);
  WalkExtensions(afterHeader, header.extLength, rec);

  rec->streamType = ext94_ ? kStreamType94 : kStreamType;
  rec->frameLength = header.length;
  rec->pFrame = f;
  rec->pPayload = f + kHeaderSize + header.extLength;
  rec->payloadLength = header.length - kMinFrameLength - header.extLength;

  rec->frameSeq = header.sequence;
  rec->timeStamp = header.timeStamp;
  device_common::UnpackDateTime(header.dateTime, rec);

  // Non-key video frames carry the description of the last good I frame.
  if (rec->frameType == kTypeVideo) {
    if (rec->frameSubType == kSubI) {
      keyFrame_ = true;
    } else if (rec->frameSubType == kSubP || rec->frameSubType == kSubB) {
      KeyFrameRule::TakeDescription(lastKeyFrame_, rec);
    }
  }
  if (ext89_) rec->extLength = rec->payloadLength;
  return true;
}

void CZRAVStream::WalkExtensions(ByteReader body, u32 extLength, SP_FRAME_INFO* rec) {
  while (body.Pos() < extLength) {
    u8 tag = 0;
    if (!body.U8(&tag)) break;
    const u32 size = ExtBlockSize(tag);
    if (size == 0) continue;  // not a tag: the byte is skipped alone
    // A block that starts in the extension area may run on into the payload; one that
    // would run past the frame ends the walk.
    ByteReader block;
    if (!body.Sub(size - 1, &block)) break;
    ReadExtension(tag, block, rec);
  }
  if (rec->encodeType == 1 || rec->encodeType == 2) rec->scanMode = 2;
}

// b holds the block's bytes after its tag (byte 1 onwards), exactly as many as the tag says.
void CZRAVStream::ReadExtension(u8 tag, ByteReader b, SP_FRAME_INFO* rec) {
  switch (tag) {
    case kExtSize: {
      u8 scan = 0, width8 = 0, height8 = 0;
      if (!b.U8(&scan) || !b.U8(&width8) || !b.U8(&height8)) return;
      rec->scanMode = ScanMode(scan);
      rec->width = width8 * 8u;
      rec->height = height8 * 8u;
      return;
    }
    case kExtVideo: {
      u8 codec = 0, frameRate = 0;
      if (!b.Skip(1) || !b.U8(&codec) || !b.U8(&frameRate)) return;
      SetVideoCodec(codec, rec);
      rec->frameRate = frameRate;
      return;
    }
    case kExtSizeWide: {
      u8 scan = 0;
      u16 width = 0, height = 0;
      if (!b.U8(&scan) || !b.Skip(2) || !b.Le16(&width) || !b.Le16(&height)) return;
      rec->scanMode = ScanMode(scan);
      rec->width = width;
      rec->height = height;
      return;
    }
    case kExtAudio: {
      u8 channels = 0, codec = 0, rateIndex = 0;
      if (!b.U8(&channels) || !b.U8(&codec) || !b.U8(&rateIndex)) return;
      rec->channels = channels;
      rec->encodeType = codec == kAudioCodec10 ? kAudioCodec10Reported : codec;
      rec->bitsPerSample = AudioBitsPerSample(codec);
      rec->sampleRate = AudioSampleRate(rateIndex);
      return;
    }
    case kExt85:
      if (!b.Bytes(rec->ext85Bytes, 3)) return;
      return;
    case kExtPayloadSum: {
      u32 value = 0;
      u8 method = 0;
      if (!b.Le32(&value) || !b.Skip(2) || !b.U8(&method)) return;
      payloadSum_ = true;
      payloadSumValue_ = value;
      payloadSumMethod_ = method;
      return;
    }
    case kExt89: {
      u8 mode = 0;
      if (!b.U8(&mode)) return;
      rec->extMode = ExtMode(mode);
      ext89_ = true;
      return;
    }
    case kExt92: {
      u16 value1 = 0, value2 = 0;
      if (!b.Skip(1) || !b.Le16(&value1) || !b.Le16(&value2)) return;
      rec->ext92Value1 = value1;
      rec->ext92Value2 = value2;
      return;
    }
    case kExt93: {
      u8 bytes[4] = {};
      if (!b.Bytes(bytes, sizeof bytes)) return;
      rec->ext93Present = 1;
      for (size_t k = 0; k < sizeof bytes; ++k) rec->ext93Bytes[k] = bytes[k];
      return;
    }
    case kExt94:
      if (!b.Bytes(rec->ext94Bytes, 2)) return;
      ext94_ = true;
      return;
    case kExt95: {
      u8 mode = 0;
      u32 extLength = 0;
      if (!b.U8(&mode) || !b.Skip(2) || !b.Le32(&extLength)) return;
      rec->extMode = ExtMode(mode);
      rec->extLength = extLength;
      return;
    }
    case kExt96:
      if (!b.Bytes(rec->ext96Bytes, 2)) return;
      return;
    case kExt84:
    default:
      return;
  }
}

void CZRAVStream::CheckSequence(const SP_FRAME_INFO& rec) {
  if (!videoSequence_.Gap(rec.frameSeq)) return;
  // Frames were lost: a notice record goes out ahead of this frame.
  SP_FRAME_INFO notice{};
  notice.frameType = rec.frameType;
  notice.frameSeq = rec.frameSeq - 1;
  notice.frameStatus = SP_STATUS_FRAMES_LOST;
  if (sink_ != nullptr) sink_->OnFrame(&notice);
}

void CZRAVStream::CheckPicture(SP_FRAME_INFO* rec) {
  ByteReader payload(rec->pPayload, rec->payloadLength);
  u32 magic = 0, checksum = 0, pictureLength = 0;
  if (!payload.FourCC(&magic) ||        // "BMP ", "JPEG" or "TEXT"
      !payload.Le32(&checksum) ||       // CRC-32 of the picture data
      !payload.Le32(&pictureLength)) {  // bytes of picture data
    rec->frameStatus = SP_STATUS_PICTURE_SUM;
    return;
  }
  if (magic == kPictureBmp) {
    rec->frameSubType = kSubBmp;
  } else if (magic == kPictureJpeg) {
    rec->frameSubType = kSubJpeg;
  } else if (magic == kPictureText) {
    rec->frameSubType = kSubText;
  }
  const u32 present = static_cast<u32>(payload.Remaining());
  rec->pPayload += kPictureHeaderSize;
  // The record never claims more picture bytes than the payload holds.
  rec->payloadLength = pictureLength <= present ? pictureLength : present;
  // A picture that fills the payload is followed by the trailer magic checked before.
  if (pictureLength != present || Crc32(rec->pPayload, pictureLength) != checksum) {
    rec->frameStatus = SP_STATUS_PICTURE_SUM;
  }
}

bool CZRAVStream::CheckFrame(CLogicData* /*data*/, s32 /*start*/, SP_FRAME_INFO* rec) {
  if (rec->frameType == kTypeVideo) CheckSequence(*rec);
  if (rec->pFrame == nullptr || rec->frameLength < static_cast<u32>(kMinFrameLength)) return true;

  ByteReader frame(rec->pFrame, rec->frameLength);
  u32 trailerMagic = 0, trailerLength = 0;
  if (!frame.Seek(rec->frameLength - kTrailerSize) || !frame.FourCC(&trailerMagic) ||
      !frame.Le32(&trailerLength) || trailerMagic != kCodeZrav) {
    rec->frameStatus = SP_STATUS_SEARCHED;
    return true;
  }
  const u8* summed = nullptr;
  u8 checksum = 0;
  if (!frame.Seek(0) || !frame.Span(kSummedHeaderBytes, &summed) || !frame.U8(&checksum)) {
    rec->frameStatus = SP_STATUS_HEADER_SUM;
    return true;
  }
  u8 sum = 0;
  for (size_t i = 0; i < kSummedHeaderBytes; ++i) sum = static_cast<u8>(sum + summed[i]);
  if (sum != checksum) {
    rec->frameStatus = SP_STATUS_HEADER_SUM;
    return true;
  }
  if (trailerLength != rec->frameLength) {
    rec->frameStatus = SP_STATUS_TRAILER_LENGTH;
    return true;
  }
  if (payloadSum_ && device_common::PayloadChecksum(payloadSumMethod_, rec->pPayload, rec->payloadLength) !=
                         payloadSumValue_) {
    rec->frameStatus = SP_STATUS_PAYLOAD_SUM;
    return true;
  }
  if (subKind_ == kSubKindPicture) CheckPicture(rec);
  return true;
}

IStreamAnalzyer* CreateZRAVStream(u32 /*param*/) { return new (std::nothrow) CZRAVStream(); }
