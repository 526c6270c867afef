// Stream parser of canonical WAV files: the format fields at offsets 16-35, the
// "data" chunk found after them, and its samples delivered in chunks of a fixed
// size (4096 bytes, or one block of IMA ADPCM). The stream must begin at the
// file's first byte.
#pragma once

#include "streamparser/core/sp_types.h"
#include "streamparser/core/stream_parse_base.h"

class CWavStream : public IStreamAnalzyer {
 public:
  static constexpr u32 kStreamType = 17;
  static constexpr u16 kFormatPcm = 1;
  static constexpr u16 kFormatImaAdpcm = 17;
  static constexpr u32 kDefaultChunkSize = 4096;
  // Bytes of the canonical header up to the last format field.
  static constexpr s32 kHeaderBytes = 36;

  s32 Parse(CLogicData* data, IFrameCallBack* sink) override;
  bool DatesFrames() const override { return false; }
  u32 GetType() override { return kStreamType; }
  // End of a file: the samples end with it. What a file parser feeds afterwards (its
  // four 0xFF bytes) is not audio; a last partial chunk stays undelivered.
  s32 Flush(CLogicData* data, IFrameCallBack* sink) override;

  // Bytes per record for a format: one block of IMA ADPCM, else 4096. A block
  // alignment of 0 or of 0x8000 and above is no usable block size and gives 4096 too.
  static u32 ChunkSizeFor(u16 formatTag, u16 blockAlign);

 private:
  // The format fields at offsets 16-35, in file order.
  struct Format {
    u32 fmtSize = 0;  // kept, not used
    u16 formatTag = 0;
    u16 channels = 0;
    u32 samplesPerSecond = 0;
    u32 bytesPerSecond = 0;  // kept, not used
    u16 blockAlign = 0;
    u16 bitsPerSample = 0;
  };
  void ReadFormat(const CLogicData* data);
  // Finds "data" and its size; false when they have not all come (the bytes to keep are set).
  bool FindData(CLogicData* data, s32* keep);
  void Deliver(u8* bytes, u32 n, IFrameCallBack* sink);

  // kept for the life of the stream
  Format format_;
  bool headerRead_ = false;
  bool dataFound_ = false;
  u32 chunkSize_ = kDefaultChunkSize;
  u32 dataSize_ = 0xFFFFFFFFu;
  u32 dataDone_ = 0;
  u32 frameCounter_ = 0;
  s32 next_ = 0;        // view position of the next chunk's first byte
  bool ended_ = false;  // Flush was called: nothing more is audio
};

// Registry creator of the stream parser (the param is not used).
IStreamAnalzyer* CreateWavStream(u32 param);
