// What the data-packet reader finds in an ASF Data Object: one record per
// payload (a piece of one media object of one stream) with the file position of
// its data, what is kept of a packet's Payload Parsing Information, and the
// listener that receives the payloads.
#pragma once

#include "base/jq_types.h"

struct AsfPayload {
  u64 filePosition = 0;  // file offset of the payload's first data byte
  u32 mediaObjectNumber = 0;
  u32 offsetIntoMediaObject = 0;
  u32 replicatedDataLength = 0;
  u32 payloadLength = 0;  // bytes of payload data
  u32 streamNumber = 0;   // low 7 bits of the stream number byte (1-127)
  u32 keyFrame = 0;       // top bit of the stream number byte
};

struct AsfPacketInfo {
  u32 paddingLength = 0;  // bytes of padding after the payloads
  bool multiplePayloads = false;
  u32 parsingInfoLength = 0;  // bytes of the Payload Parsing Information, both flag bytes included
};

class IASFDataObjectListener {
 public:
  virtual ~IASFDataObjectListener() = default;
  // One payload, in packet order; the result is not used.
  virtual s32 OnPayload(AsfPayload* payload) = 0;
};
