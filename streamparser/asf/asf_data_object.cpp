#include "streamparser/asf/asf_data_object.h"

#include <algorithm>
#include <new>

#include "streamparser/asf/asf_guids.h"
#include "streamparser/asf/asf_packet_fields.h"
#include "streamparser/core/limits.h"
#include "streamparser/core/sp_types.h"

namespace {

constexpr u32 kDataObjectHeaderBytes = 50;
constexpr u32 kBlockBytes = sp_limits::kFileBlockBytes;

}  // namespace

// ASF specification 5.1: Object ID, Object Size, File ID, Total Data Packets, Reserved.
s32 AsfDataReader::ReadDataObject(FileCursor* cursor, u32 packetSize) {
  const u64 objectAt = cursor->Position();
  u8 head[kDataObjectHeaderBytes];
  if (!cursor->ReadExact(head, sizeof head)) return SP_ERR_NO_STRUCTURE;
  ByteReader r(head, sizeof head);
  asf::Guid id;
  asf::Guid fileId;
  u64 objectSize = 0;
  u64 totalPackets = 0;
  u16 reserved = 0;
  if (!r.Bytes(id.bytes, 16) ||                           // Object ID
      !r.Le64(&objectSize) ||                             // Object Size
      !r.Bytes(fileId.bytes, 16) ||                       // File ID
      !r.Le64(&totalPackets) ||                           // Total Data Packets
      !r.Le16(&reserved) || !(id == asf::kDataObject)) {  // Reserved
    return SP_ERR_NO_STRUCTURE;
  }
  // Packets are read as far as the object goes; an object size that is not one (below
  // its header, beyond the file, 0 while a file is written) leaves the end of the file.
  const u64 fileSize = cursor->Size();
  dataEnd_ = objectSize >= kDataObjectHeaderBytes && objectSize <= fileSize - objectAt ? objectAt + objectSize
                                                                                       : fileSize;
  if (!block_) block_.reset(new (std::nothrow) u8[kBlockBytes]);
  if (!block_) return SP_ERR_MEMORY;
  blockLength_ = 0;
  for (u64 i = 0; i < totalPackets && !stopped.load(std::memory_order_relaxed); ++i) {
    if (!ReadPacket(cursor, packetSize)) break;
  }
  cursor->SeekTo(fileSize);
  position_.store(fileSize, std::memory_order_relaxed);
  return SP_OK;
}

bool AsfDataReader::ReadPacket(FileCursor* cursor, u32 packetSize) {
  const u64 start = cursor->Position();
  if (start >= dataEnd_) return false;
  position_.store(start, std::memory_order_relaxed);
  const u32 window =
      packetSize != 0 ? std::min(packetSize, sp_limits::kMaxAsfPacketBytes) : sp_limits::kMaxAsfPacketBytes;
  const u32 want = static_cast<u32>(std::min<u64>(window, dataEnd_ - start));
  u32 got = 0;
  const u8* bytes = Get(cursor, start, want, &got);
  if (got < want) return false;  // a short read: what follows cannot be trusted
  payloads_.clear();
  const AsfPacketRead read = ParsePacket(ByteReader(bytes, got), start, packetSize, &payloads_);
  if (listener != nullptr) {
    for (AsfPayload& p : payloads_) listener->OnPayload(&p);
  }
  cursor->SeekTo(read.next);
  return true;
}

AsfPacketRead AsfDataReader::ParsePacket(ByteReader packet, u64 packetStart, u32 packetSize,
                                         std::vector<AsfPayload>* out) {
  AsfPacketRead read;
  const s32 errorCorrection = ReadErrorCorrection(&packet);
  AsfPacketInfo info;
  u8 propertyFlags = 0;
  if (errorCorrection < 0 || !ReadPayloadParsingInfo(&packet, &info, &propertyFlags)) {
    read.end = AsfPayloadsEnd::kDamaged;
  } else if (info.multiplePayloads) {
    CMultiPayloadParser parser;
    read.end = parser.ParsePayloads(out, &packet, packetStart, info, propertyFlags);
  } else {
    CSinglePayloadParser parser(packetSize, static_cast<u32>(errorCorrection));
    read.end = parser.ParsePayloads(out, &packet, packetStart, info, propertyFlags);
  }
  if (read.end == AsfPayloadsEnd::kComplete && packet.Skip(info.paddingLength)) {
    read.next = packetStart + packet.Pos();  // the next packet starts where the padding ends
    return read;
  }
  if (read.end == AsfPayloadsEnd::kComplete) read.end = AsfPayloadsEnd::kDamaged;  // padding past the packet
  // The rest of the packet cannot be walked: the fixed packet size gives the next start.
  read.next = packetStart + (packetSize != 0 ? packetSize : std::max<u64>(packet.Pos(), 1));
  return read;
}

const u8* AsfDataReader::Get(FileCursor* cursor, u64 offset, u32 n, u32* got) {
  const u8* held = Held(offset, n);
  if (held != nullptr) {
    *got = n;
    return held;
  }
  FileCursor reader(cursor->File());
  reader.SeekTo(offset);
  blockStart_ = offset;
  blockLength_ = reader.Read(block_.get(), kBlockBytes);
  *got = std::min(n, blockLength_);
  return block_.get();
}

const u8* AsfDataReader::Held(u64 offset, u32 n) const {
  if (!block_ || offset < blockStart_ || offset - blockStart_ > blockLength_ ||
      n > blockLength_ - (offset - blockStart_)) {
    return nullptr;
  }
  return block_.get() + (offset - blockStart_);
}
