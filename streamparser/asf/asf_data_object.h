// Reads the Data Object of an ASF file packet by packet (ASF specification 5.1
// and 5.2) and hands every payload to a listener. Packets are read in 1 MiB
// blocks; each packet is parsed in a reader limited to its bytes.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/jq_types.h"
#include "base/sp_file.h"
#include "streamparser/asf/asf_payload.h"
#include "streamparser/asf/asf_payload_parsers.h"
#include "streamparser/core/byte_reader.h"
#include "streamparser/core/file_cursor.h"

// Where one packet's parse ended.
struct AsfPacketRead {
  AsfPayloadsEnd end = AsfPayloadsEnd::kComplete;
  u64 next = 0;  // file offset of the next packet
};

class AsfDataReader {
 public:
  AsfDataReader() = default;
  AsfDataReader(const AsfDataReader&) = delete;
  AsfDataReader& operator=(const AsfDataReader&) = delete;

  // Reads the Data Object at the cursor and its packets, at most Total Data Packets
  // of them, until the object or the file ends, a read comes back short, or stopped is
  // set; then puts the cursor at the end of the file. 0; 9 when the cursor does not
  // stand on a Data Object; 13 when the block buffer cannot be allocated.
  s32 ReadDataObject(FileCursor* cursor, u32 packetSize);

  // One packet at the cursor: its payloads go to the listener and the cursor moves to
  // the next packet. False when no packet is left (the end of the data, a short read).
  bool ReadPacket(FileCursor* cursor, u32 packetSize);

  // Parses the packet whose bytes packet holds (from its first byte; the fixed packet
  // size, or fewer where the data ends) and appends its payloads to out. A packet read to
  // its padding's end is followed by the next one there; after a compressed payload or
  // damage the rest of the packet is dropped and the next packet is the fixed packet size
  // on (the end of what was read when the size is 0, so every packet moves on).
  static AsfPacketRead ParsePacket(ByteReader packet, u64 packetStart, u32 packetSize,
                                   std::vector<AsfPayload>* out);

  // The n bytes at offset when the current block holds them all; null otherwise.
  const u8* Held(u64 offset, u32 n) const;
  // File offset of the packet being read; the file's size once the data is done.
  u64 Position() const { return position_.load(std::memory_order_relaxed); }

  // the reader's state, kept by the file parser
  std::atomic<bool> stopped{false};  // set by Stop from another thread, read before each packet
  IASFDataObjectListener* listener = nullptr;

 private:
  // Up to n bytes at offset, valid until the next call; *got is fewer at the end of the
  // file or after a read error.
  const u8* Get(FileCursor* cursor, u64 offset, u32 n, u32* got);

  // per Data Object
  u64 dataEnd_ = 0;
  std::atomic<u64> position_{0};

  // the block of the file that packets are read from
  std::unique_ptr<u8[]> block_;
  u64 blockStart_ = 0;
  u32 blockLength_ = 0;

  // scratch: the payloads of one packet
  std::vector<AsfPayload> payloads_;
};
