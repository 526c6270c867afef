/*
 * Turns a run of coded video frames into one PNG or JPEG file. WriteStill picks the codec, Decode
 * feeds the frames to libavcodec until the wanted picture appears, Encode converts that picture
 * and compresses it in memory, and WriteFileBytes stores the result. The file is touched last, so
 * a failed decode or encode leaves an existing one as it was. Errors travel back as text in
 * *error, and the smart pointers free the libav objects on each way out.
 */
#include "tools/jqfs_still.h"

#include <algorithm>
#include <cstring>

#include "tools/jqfs_ffmpeg.h"
#include "tools/jqfs_session.h"

namespace jqfs {

namespace {

// JPEG quality as a quantiser scale (2: near the best).
constexpr int kJpegQuality = 2;

// Decodes until picture pick has come out (or the frames end); the picture kept in *picture.
bool Decode(AVCodecID id, const std::vector<std::span<const uint8_t>>& frames, size_t pick, FramePtr* picture,
            size_t* decoded, std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(id);
  // A null context stands for a missing decoder as well as a failed allocation, and both end in
  // the same message.
  CodecContextPtr ctx(codec == nullptr ? nullptr : avcodec_alloc_context3(codec));
  if (ctx == nullptr) {
    *error = std::string("no decoder for ") + avcodec_get_name(id);
    return false;
  }
  // Frame threading would hold pictures back by several packets; with one thread they come out as
  // early as the stream allows.
  ctx->thread_count = 1;
  if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0) {
    *error = std::string("the ") + avcodec_get_name(id) + " decoder did not open: " + AvError(r);
    return false;
  }
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (packet == nullptr || frame == nullptr) {
    *error = "out of memory";
    return false;
  }
  *decoded = 0;
  // Takes what the decoder has ready; true once picture pick is there.
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      // Each new picture replaces the one before, which is why the last one remains when fewer
      // than pick + 1 come out.
      picture->reset(av_frame_clone(frame.get()));
      av_frame_unref(frame.get());
      // Compared before counting: with pick 2 the third picture matches, and *decoded ends at 3.
      if ((*decoded)++ == pick) return true;
    }
    return false;
  };
  for (const std::span<const uint8_t>& f : frames) {
    // The decoder reads a little beyond the end: av_new_packet pads the copy.
    if (av_new_packet(packet.get(), static_cast<int>(f.size())) < 0) {
      *error = "out of memory";
      return false;
    }
    std::memcpy(packet->data, f.data(), f.size());
    const int r = avcodec_send_packet(ctx.get(), packet.get());
    av_packet_unref(packet.get());
    if (r < 0 && r != AVERROR(EAGAIN)) continue;  // a damaged frame: the next one may decode
    if (drain()) return true;
  }
  // A null packet tells the decoder that the stream has ended, and it gives up the pictures it was
  // holding for reordering. Without it, a picture near the end could be missed.
  avcodec_send_packet(ctx.get(), nullptr);
  drain();
  if (*picture == nullptr) {
    *error = std::string("the ") + avcodec_get_name(id) + " decoder gave no picture";
    return false;
  }
  return true;
}

// The picture encoded as one PNG or JPEG image.
bool Encode(const AVFrame& picture, bool png, std::vector<uint8_t>* image, std::string* error) {
  const AVCodecID id = png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
  const AVPixelFormat format = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
  const AVCodec* codec = avcodec_find_encoder(id);
  CodecContextPtr ctx(codec == nullptr ? nullptr : avcodec_alloc_context3(codec));
  if (ctx == nullptr) {
    *error = std::string("no ") + (png ? "PNG" : "JPEG") + " encoder";
    return false;
  }
  ctx->width = picture.width;
  ctx->height = picture.height;
  ctx->pix_fmt = format;
  // A video encoder does not open without a time base; for a single still its value has no effect.
  ctx->time_base = {1, 25};
  if (!png) {
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // The flag above makes the encoder use this fixed quality instead of a bit rate. It is given
    // in lambda units: 118 * 2 = 236.
    ctx->global_quality = FF_QP2LAMBDA * kJpegQuality;
  }
  if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0) {
    *error = std::string("the encoder did not open: ") + AvError(r);
    return false;
  }
  FramePtr converted(av_frame_alloc());
  if (converted == nullptr) {
    *error = "out of memory";
    return false;
  }
  // av_frame_get_buffer works out the planes from format, width and height, so these must be set
  // before it is called.
  converted->format = format;
  converted->width = picture.width;
  converted->height = picture.height;
  converted->color_range = ctx->color_range;
  if (av_frame_get_buffer(converted.get(), 0) < 0) {
    *error = "out of memory";
    return false;
  }
  // Source and target have the same size, so this changes the pixel format without scaling the
  // picture.
  SwsPtr sws(sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                            picture.width, picture.height, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (sws == nullptr) {
    *error = "the picture's pixel format cannot be converted";
    return false;
  }
  sws_scale(sws.get(), picture.data, picture.linesize, 0, picture.height, converted->data,
            converted->linesize);
  PacketPtr packet(av_packet_alloc());
  // The null frame ends the stream, so the encoder has to deliver its packet now; that one packet
  // is the complete image file.
  if (packet == nullptr || avcodec_send_frame(ctx.get(), converted.get()) < 0 ||
      avcodec_send_frame(ctx.get(), nullptr) < 0 || avcodec_receive_packet(ctx.get(), packet.get()) < 0) {
    *error = std::string("the picture could not be encoded as ") + (png ? "PNG" : "JPEG");
    return false;
  }
  // Copied because the packet releases its data when this function returns.
  image->assign(packet->data, packet->data + packet->size);
  return true;
}

}  // namespace

std::string StillKindOf(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == ".png") return "png";
  if (ext == ".jpg" || ext == ".jpeg") return "jpeg";
  return "";
}

bool WriteStill(uint32_t encodeType, const std::vector<std::span<const uint8_t>>& frames, size_t pick,
                const std::string& path, StillPicture* out, std::string* error) {
  const AVCodecID id = VideoCodecId(encodeType);
  if (id == AV_CODEC_ID_NONE) {
    *error = "there is no decoder for this video";
    return false;
  }
  FramePtr picture;
  if (!Decode(id, frames, pick, &picture, &out->decoded, error)) return false;
  std::vector<uint8_t> image;
  // Any name that StillKindOf does not call "png" is encoded as JPEG.
  if (!Encode(*picture, StillKindOf(path) == "png", &image, error)) return false;
  if (!WriteFileBytes(path, image, error)) return false;
  out->width = picture->width;
  out->height = picture->height;
  out->bytes = image.size();
  return true;
}

}  // namespace jqfs
