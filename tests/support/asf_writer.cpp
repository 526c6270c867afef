/*
 * Builds ASF bytes in memory from field values, so that a test can choose or falsify nearly each
 * number. BuildAsf writes the header object, then the data object with its packets, and records
 * the file offset of each packet and payload while the buffer grows. BuildAsfPacket exposes the
 * same packet writer on its own. AsfPackObjects works a step earlier: it splits media objects into
 * packet specs, which the caller puts into an AsfFileSpec with the same packet size.
 */
#include "tests/support/asf_writer.h"

#include <algorithm>

#include "streamparser/asf/asf_guids.h"

namespace jqtest {
namespace {

// Appends the low bytes of v, least significant first: 3200 in two bytes gives 80 0C. Zero bytes
// append nothing, which is how absent optional fields are written.
void Put(std::vector<u8>* out, u64 v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<u8>(v >> (8 * i)));
}
void PutGuid(std::vector<u8>* out, const asf::Guid& g) { out->insert(out->end(), g.bytes, g.bytes + 16); }
void PutBytes(std::vector<u8>* out, const std::vector<u8>& b) { out->insert(out->end(), b.begin(), b.end()); }
// Overwrites bytes that Put has already reserved and never grows the buffer, so offsets taken
// earlier stay valid.
void Patch(std::vector<u8>* out, size_t at, u64 v, int bytes) {
  for (int i = 0; i < bytes; ++i) (*out)[at + static_cast<size_t>(i)] = static_cast<u8>(v >> (8 * i));
}
// ASF's two-bit length types: 0 means the field is absent, 1 and 2 are byte counts, and 3 means
// four bytes.
int FieldBytes(u8 type) { return type == 3 ? 4 : type; }
void PutVar(std::vector<u8>* out, u8 type, u64 v) { Put(out, v, FieldBytes(type)); }

// Fills identifier fields such as File ID, and replaces the data object's GUID when
// spec.dataObject is false.
constexpr asf::Guid kOtherGuid = {
    {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

std::vector<u8> FileProperties(const AsfFileSpec& spec) {
  std::vector<u8> o;
  PutGuid(&o, asf::kFilePropertiesObject);
  Put(&o, 104, 8);
  PutGuid(&o, kOtherGuid);          // File ID
  Put(&o, 0, 8);                    // File Size
  Put(&o, 0, 8);                    // Creation Date
  // Follows the packets really given; a totalDataPackets override reaches the data object only.
  Put(&o, spec.packets.size(), 8);  // Data Packets Count
  Put(&o, 0, 8);                    // Play Duration
  Put(&o, 0, 8);                    // Send Duration
  Put(&o, 0, 8);                    // Preroll
  Put(&o, 2, 4);                    // Flags: seekable
  Put(&o, spec.packetSize, 4);      // Minimum Data Packet Size
  Put(&o, spec.packetSize, 4);      // Maximum Data Packet Size
  Put(&o, 0, 4);                    // Maximum Bitrate
  return o;
}

std::vector<u8> StreamProperties(const asf::Guid& type, u8 stream, const std::vector<u8>& typeSpecific) {
  std::vector<u8> o;
  PutGuid(&o, asf::kStreamPropertiesObject);
  // 78 is the fixed part, GUID and size field included, so 18 bytes of audio data give an object
  // of 96.
  Put(&o, 78 + typeSpecific.size(), 8);
  PutGuid(&o, type);
  PutGuid(&o, kOtherGuid);  // Error Correction Type
  Put(&o, 0, 8);            // Time Offset
  Put(&o, typeSpecific.size(), 4);
  Put(&o, 0, 4);       // Error Correction Data Length
  Put(&o, stream, 2);  // Flags
  Put(&o, 0, 4);       // Reserved
  PutBytes(&o, typeSpecific);
  return o;
}

std::vector<u8> VideoProperties(const AsfVideoSpec& v) {
  std::vector<u8> t;
  Put(&t, v.width, 4);  // Encoded Image Width
  Put(&t, v.height, 4);
  Put(&t, 2, 1);                        // Reserved Flags
  // Counts the 40-byte bitmap header and the codec data behind it, whereas biSize covers the
  // header alone.
  Put(&t, 40 + v.codecData.size(), 2);  // Format Data Size
  Put(&t, 40, 4);                       // biSize
  Put(&t, v.width, 4);
  Put(&t, v.height, 4);
  Put(&t, 1, 2);   // biPlanes
  Put(&t, 24, 2);  // biBitCount
  for (int i = 0; i < 4; ++i) t.push_back(static_cast<u8>(v.compression[i]));
  t.insert(t.end(), 20, 0);  // biSizeImage .. biClrImportant
  PutBytes(&t, v.codecData);
  return StreamProperties(asf::kVideoMedia, v.stream, t);
}

std::vector<u8> AudioProperties(const AsfAudioSpec& a) {
  std::vector<u8> t;
  Put(&t, a.formatTag, 2);
  Put(&t, a.channels, 2);
  Put(&t, a.samplesPerSec, 4);
  Put(&t, static_cast<u64>(a.samplesPerSec) * a.blockAlign, 4);  // nAvgBytesPerSec
  Put(&t, a.blockAlign, 2);
  Put(&t, a.bitsPerSample, 2);
  Put(&t, 0, 2);  // cbSize
  return StreamProperties(asf::kAudioMedia, a.stream, t);
}

// Writes one packet; payloadAt gets each payload's data offset within it.
std::vector<u8> Packet(const AsfPacketSpec& spec, u32 packetSize, std::vector<u64>* payloadAt) {
  std::vector<u8> head;
  PutBytes(&head, spec.errorCorrection);
  const u8 lengthTypes = static_cast<u8>((spec.multiple ? 1 : 0) | spec.sequenceType << 1 |
                                         spec.paddingType << 3 | spec.packetLengthType << 5);
  head.push_back(lengthTypes);
  head.push_back(spec.propertyFlags);
  const size_t packetLengthAt = head.size();
  PutVar(&head, spec.packetLengthType, packetSize);
  PutVar(&head, spec.sequenceType, 0);
  const size_t paddingAt = head.size();
  // A zero holds the place, since the padding depends on the finished packet's size. The field's
  // width is already fixed, so filling it in later moves nothing.
  PutVar(&head, spec.paddingType, 0);
  Put(&head, 0, 4);  // Send Time
  Put(&head, 0, 2);  // Duration
  std::vector<u8> body;
  if (spec.multiple) {
    // The count shares its byte with the length type and keeps six bits, so 64 would be written as
    // 0.
    const u8 count = spec.payloadCount.value_or(static_cast<u8>(spec.payloads.size()));
    body.push_back(static_cast<u8>(spec.payloadLengthType << 6 | (count & 0x3F)));
  }
  const u8 f = spec.propertyFlags;
  for (const AsfPayloadSpec& p : spec.payloads) {
    body.push_back(static_cast<u8>((p.key ? 0x80 : 0) | (p.stream & 0x7F)));
    PutVar(&body, f >> 4 & 3, p.object);
    PutVar(&body, f >> 2 & 3, p.offset);
    // A replicated data length of 1 marks a compressed payload; one time delta byte then follows
    // in place of replicated data.
    PutVar(&body, f & 3, p.compressed ? 1 : p.replicated.size());
    if (p.compressed) {
      body.push_back(0);  // presentation time delta
    } else {
      PutBytes(&body, p.replicated);
    }
    // A single payload carries no length and runs up to the padding. lengthField changes just the
    // number written; all of p.data still follows.
    if (spec.multiple)
      PutVar(&body, spec.payloadLengthType, p.lengthField.value_or(static_cast<u32>(p.data.size())));
    // Taken after the payload's header. The body goes behind the head, so the sum is an offset
    // from the packet's start.
    payloadAt->push_back(head.size() + body.size());
    PutBytes(&body, p.data);
  }
  std::vector<u8> out = head;
  PutBytes(&out, body);
  const u64 used = out.size();
  // With the default fields, one 100-byte payload uses 14 + 17 + 100 = 131 bytes, leaving 3069 of
  // 3200. A packet already at or over packetSize gets none and is not cut.
  const u32 padding = spec.padding.value_or(packetSize > used ? static_cast<u32>(packetSize - used) : 0);
  Patch(&out, paddingAt, padding, FieldBytes(spec.paddingType));
  Patch(&out, packetLengthAt, packetSize, FieldBytes(spec.packetLengthType));
  out.resize(out.size() + padding, 0);
  return out;
}

}  // namespace

std::vector<u8> BuildAsfPacket(const AsfPacketSpec& spec, u32 packetSize) {
  std::vector<u64> unused;
  return Packet(spec, packetSize, &unused);
}

AsfFile BuildAsf(const AsfFileSpec& spec) {
  AsfFile f;
  std::vector<u8> children = FileProperties(spec);
  u32 count = 1;
  if (spec.video) {
    PutBytes(&children, VideoProperties(*spec.video));
    ++count;
  }
  if (spec.audio) {
    PutBytes(&children, AudioProperties(*spec.audio));
    ++count;
  }
  std::vector<u8>& b = f.bytes;
  PutGuid(&b, asf::kHeaderObject);
  // 30 is this object's own head: GUID 16, size 8, count 4 and two bytes. An override alters the
  // field, not where the data object really starts.
  Put(&b, spec.headerObjectSize.value_or(30 + children.size()), 8);
  Put(&b, count, 4);
  b.push_back(1);
  b.push_back(2);
  f.filePropertiesAt = b.size();
  PutBytes(&b, children);

  f.dataObjectAt = b.size();
  PutGuid(&b, spec.dataObject ? asf::kDataObject : kOtherGuid);
  const size_t sizeAt = b.size();
  Put(&b, 0, 8);
  PutGuid(&b, kOtherGuid);  // File ID
  Put(&b, spec.totalDataPackets.value_or(spec.packets.size()), 8);
  b.push_back(1);
  b.push_back(1);
  for (const AsfPacketSpec& p : spec.packets) {
    f.packetOffsets.push_back(b.size());
    std::vector<u64> at;
    PutBytes(&b, Packet(p, spec.packetSize, &at));
    // Turns offsets within the packet into file offsets.
    for (u64& a : at) a += f.packetOffsets.back();
    f.payloadOffsets.push_back(at);
  }
  // Must come before afterData is appended, which lies outside the object. Two packets of 3200
  // bytes give 50 + 6400 = 6450.
  Patch(&b, sizeAt, spec.dataObjectSize.value_or(b.size() - f.dataObjectAt), 8);
  PutBytes(&b, spec.afterData);
  return f;
}

// packetSize must be at least 32, a packet head, a payload head and one data byte, or the loop
// cannot advance. The head sizes hold for the default field types of AsfPacketSpec, so change them
// together.
std::vector<AsfPacketSpec> AsfPackObjects(const std::vector<AsfMediaObject>& objects, u32 packetSize) {
  // Per packet: error correction 3, parsing information 10 with a 2-byte padding
  // length, payload flags 1; per payload: 17 bytes of header and replicated data.
  constexpr u32 kPacketHead = 3 + 10 + 1;
  constexpr u32 kPayloadHead = 17;
  constexpr size_t kMaxPayloads = 63;
  std::vector<AsfPacketSpec> packets;
  u32 numbers[128] = {};
  AsfPacketSpec packet;
  u32 used = kPacketHead;
  auto flush = [&] {
    if (!packet.payloads.empty()) packets.push_back(packet);
    packet = AsfPacketSpec{};
    used = kPacketHead;
  };
  for (const AsfMediaObject& o : objects) {
    // The object number field is one byte, so a stream's 257th object is number 0 again. An empty
    // object uses up a number but yields no payload.
    const u32 number = numbers[o.stream & 0x7F]++ & 0xFF;
    size_t done = 0;
    while (done < o.data.size()) {
      // Flushing when not even one data byte fits keeps n above zero.
      if (used + kPayloadHead + 1 > packetSize || packet.payloads.size() == kMaxPayloads) flush();
      // At 3200 bytes a 5000-byte object puts 3169 in the first packet and 1831 in the second,
      // where the next object may follow.
      const size_t n = std::min<size_t>(o.data.size() - done, packetSize - used - kPayloadHead);
      AsfPayloadSpec p;
      p.stream = o.stream;
      p.key = o.key;
      p.object = number;
      p.offset = static_cast<u32>(done);
      p.replicated.clear();
      Put(&p.replicated, o.data.size(), 4);  // media object size
      Put(&p.replicated, 0, 4);              // presentation time
      p.data.assign(o.data.begin() + static_cast<std::ptrdiff_t>(done),
                    o.data.begin() + static_cast<std::ptrdiff_t>(done + n));
      packet.payloads.push_back(p);
      used += kPayloadHead + static_cast<u32>(n);
      done += n;
    }
  }
  // The last packet is usually part full and would otherwise be lost; with no payloads pending
  // this adds nothing.
  flush();
  return packets;
}

}  // namespace jqtest
