// What remux and the still pictures share of FFmpeg's libraries: owners that
// free what the libraries allocate, error texts, and the libraries' codec for
// a stream as the index describes it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "include/JQ_FileSource.h"

namespace jqfs {

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

// The libraries print only with -v verbose: their lines would mix with jqfs's own.
void QuietLibraries();

// The text of a library error code.
std::string AvError(int code);

// The video codec of an index's codec number; AV_CODEC_ID_NONE when the
// libraries have none for it (SVAC, unknown numbers).
AVCodecID VideoCodecId(uint32_t encodeType);

// The audio codec of the first audio frame's description. lawName is what the
// bytes told of G.711 ("pcm_alaw", "pcm_mulaw", or anything else when unclear,
// which is taken as A-law). AV_CODEC_ID_NONE when the format is not known well
// enough to be carried.
AVCodecID AudioCodecId(const JQ_FRAME_INFO& f, const std::string& lawName);

// Bytes of one sample of all channels for the raw audio codecs, 0 for others.
uint32_t AudioBytesPerSampleFrame(AVCodecID id, uint32_t channels);

// The codec configuration a decoder needs before the first picture, taken
// from a key frame's payload: H.264 sequence and picture parameter sets in
// Annex B, or the MPEG-4 Visual headers before the first VOP. Empty when the
// payload holds none.
std::vector<uint8_t> CodecConfiguration(AVCodecID id, std::span<const uint8_t> keyFrame);

}  // namespace jqfs
