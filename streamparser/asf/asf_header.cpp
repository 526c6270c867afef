#include "streamparser/asf/asf_header.h"

#include <algorithm>

namespace asf {
namespace {

constexpr u8 kStreamNumberMask = 0x7F;
constexpr u32 kBitmapInfoBytes = 40;
constexpr u32 kWaveFormatBytes = 16;

// ASF specification 3.2: File Properties Object, fields in file order after its head.
[[nodiscard]] bool ReadFileProperties(ByteReader r, FileProperties* out) {
  FileProperties p;
  if (!r.Skip(kObjectHeadBytes) ||      // Object ID, Object Size
      !r.Bytes(p.fileId.bytes, 16) ||   // File ID
      !r.Le64(&p.fileSize) ||           // File Size
      !r.Le64(&p.creationDate) ||       // Creation Date
      !r.Le64(&p.dataPacketsCount) ||   // Data Packets Count
      !r.Le64(&p.playDuration) ||       // Play Duration
      !r.Le64(&p.sendDuration) ||       // Send Duration
      !r.Le64(&p.preroll) ||            // Preroll
      !r.Le32(&p.flags) ||              // Flags
      !r.Le32(&p.minDataPacketSize) ||  // Minimum Data Packet Size
      !r.Le32(&p.maxDataPacketSize) ||  // Maximum Data Packet Size
      !r.Le32(&p.maxBitrate)) {         // Maximum Bitrate
    return false;
  }
  *out = p;
  return true;
}

// ASF specification 3.3 and 9.2: Stream Properties Object; of Video Media its bitmap
// info header, of Audio Media its wave format.
void ReadStreamProperties(ByteReader r, HeaderInfo* info) {
  Guid streamType;
  Guid errorCorrectionType;
  u64 timeOffset = 0;
  u32 typeSpecificLength = 0;
  u32 errorCorrectionLength = 0;
  u16 flags = 0;
  u32 reserved = 0;
  ByteReader typeSpecific;
  if (!r.Skip(kObjectHeadBytes) ||                  // Object ID, Object Size
      !r.Bytes(streamType.bytes, 16) ||             // Stream Type
      !r.Bytes(errorCorrectionType.bytes, 16) ||    // Error Correction Type
      !r.Le64(&timeOffset) ||                       // Time Offset
      !r.Le32(&typeSpecificLength) ||               // Type-Specific Data Length
      !r.Le32(&errorCorrectionLength) ||            // Error Correction Data Length
      !r.Le16(&flags) ||                            // Flags (stream number in bits 0-6)
      !r.Le32(&reserved) ||                         // Reserved
      !r.Sub(typeSpecificLength, &typeSpecific)) {  // Type-Specific Data
    return;
  }
  const u32 stream = flags & kStreamNumberMask;
  if (streamType == kVideoMedia) {
    u32 encodedWidth = 0;
    u32 encodedHeight = 0;
    u8 reservedFlags = 0;
    u16 formatDataSize = 0;
    ByteReader bitmap;
    avi::BitmapInfo b;
    if (!typeSpecific.Le32(&encodedWidth) ||             // Encoded Image Width
        !typeSpecific.Le32(&encodedHeight) ||            // Encoded Image Height
        !typeSpecific.U8(&reservedFlags) ||              // Reserved Flags
        !typeSpecific.Le16(&formatDataSize) ||           // Format Data Size
        !typeSpecific.Sub(kBitmapInfoBytes, &bitmap) ||  // BITMAPINFOHEADER
        !avi::ReadBitmapInfo(bitmap, &b)) {
      return;
    }
    // Codec Specific Data: the rest of the Format Data, as far as the object holds it.
    const size_t codecBytes = std::min<size_t>(
        formatDataSize > kBitmapInfoBytes ? formatDataSize - kBitmapInfoBytes : 0, typeSpecific.Remaining());
    const u8* codec = nullptr;
    if (!typeSpecific.Span(codecBytes, &codec)) return;
    info->bitmapInfo = b;
    info->codecData.assign(codec, codec + codecBytes);
    info->videoStream = stream;
  } else if (streamType == kAudioMedia) {
    ByteReader wave;
    avi::WaveFormat w;
    if (!typeSpecific.Sub(kWaveFormatBytes, &wave) || !avi::ReadWaveFormat(wave, &w)) return;
    info->waveFormat = w;
    info->soundStream = stream;
  }
}

}  // namespace

bool ReadHeaderObject(ByteReader object, HeaderInfo* info) {
  Guid id;
  u64 size = 0;
  u32 count = 0;
  u16 reserved = 0;
  if (!object.Bytes(id.bytes, 16) ||  // Object ID
      !object.Le64(&size) ||          // Object Size
      !object.Le32(&count) ||         // Number of Header Objects
      !object.Le16(&reserved)) {      // Reserved1, Reserved2
    return false;
  }
  if (!(id == kHeaderObject) || size < kHeaderObjectHeadBytes) return false;
  // A Header Object read in part is walked as far as its bytes go.
  const u64 bodyBytes = std::min<u64>(size - kHeaderObjectHeadBytes, object.Remaining());
  ByteReader body;
  if (!object.Sub(static_cast<size_t>(bodyBytes), &body)) return false;
  WalkHeaderObjects(body, info);
  return true;
}

void WalkHeaderObjects(ByteReader body, HeaderInfo* info) {
  // Objects start at least a head's and the Header Object's head's length before its end.
  while (body.Remaining() >= kObjectHeadBytes && body.Pos() + kHeaderObjectHeadBytes < body.Size()) {
    ByteReader head = body;
    Guid id;
    u64 size = 0;
    if (!head.Bytes(id.bytes, 16) || !head.Le64(&size)) return;
    // An object smaller than its own head would never move the walk on, and one larger
    // than what is left is not this Header Object's.
    if (size < kObjectHeadBytes || size > body.Remaining()) return;
    ByteReader object;
    if (!body.Sub(static_cast<size_t>(size), &object)) return;
    if (id == kFilePropertiesObject) {
      FileProperties p;
      if (ReadFileProperties(object, &p)) info->fileProperties = p;
    } else if (id == kStreamPropertiesObject) {
      ReadStreamProperties(object, info);
    }
  }
}

}  // namespace asf
