/*
 * Translates the index's codec numbers into FFmpeg codec ids and cuts decoder configuration out of
 * key frame payloads. The configuration helpers share one scan for 00 00 01 start codes: for H.264
 * it collects the parameter sets, for MPEG-4 Visual it takes what precedes the first picture. The
 * rest sets the libraries' log level, turns error codes into text and sizes raw audio samples.
 */
#include "tools/jqfs_ffmpeg.h"

#include "tools/jqfs_output.h"
#include "tools/jqfs_records.h"

namespace jqfs {

namespace {

// Codec numbers of the index.
constexpr uint32_t kVideoMpeg4 = 1;
constexpr uint32_t kVideoH264 = 2;
constexpr uint32_t kVideoMjpeg = 3;
constexpr uint32_t kVideoH264New = 4;
constexpr uint32_t kAudioMulaw = 10;
constexpr uint32_t kAudioG711 = 14;
constexpr uint32_t kAudioPcm = 16;

// H.264 NAL unit types of the parameter sets (ISO/IEC 14496-10 7.4.1).
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
// MPEG-4 Visual VOP start code (ISO/IEC 14496-2 6.2.5).
constexpr uint8_t kVopStartCode = 0xB6;

// Position of the next 00 00 01 at or after from; size when there is none.
size_t NextStartCode(std::span<const uint8_t> b, size_t from) {
  // Adding to i, rather than subtracting 3 from the size, keeps payloads shorter than three bytes
  // from wrapping around.
  for (size_t i = from; i + 3 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
  }
  return b.size();
}

// Rewrites each parameter set with a four-byte start code, in payload order. For 00 00 00 01 67 AA
// 00 00 00 01 68 BB the first code is found at 1 and the unit starts at 4; the next code is at 7,
// and trimming the zero at 6 leaves 67 AA. 67 and 68 masked with 1F give 7 and 8, so both are
// kept.
std::vector<uint8_t> H264ParameterSets(std::span<const uint8_t> b) {
  static constexpr uint8_t kStart[] = {0, 0, 0, 1};
  std::vector<uint8_t> out;
  size_t at = NextStartCode(b, 0);
  while (at < b.size()) {
    const size_t nal = at + 3;
    size_t next = NextStartCode(b, nal);
    // A zero byte before the next start code belongs to its four-byte form.
    size_t end = next;
    while (end > nal && b[end - 1] == 0) --end;
    // Two start codes in a row leave an empty unit, which has no type byte to read.
    if (nal < end) {
      const uint8_t type = b[nal] & 0x1F;
      if (type == kNalSps || type == kNalPps) {
        out.insert(out.end(), std::begin(kStart), std::end(kStart));
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(nal),
                   b.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
    at = next;
  }
  return out;
}

std::vector<uint8_t> Mpeg4Headers(std::span<const uint8_t> b) {
  // Headers are accepted only at the very start of the payload.
  if (NextStartCode(b, 0) != 0) return {};
  for (size_t at = 0; at < b.size(); at = NextStartCode(b, at + 3)) {
    // The bound matters when a start code ends the payload. A VOP at offset 0 gives an empty
    // result, as does a payload without a VOP.
    if (at + 3 < b.size() && b[at + 3] == kVopStartCode) {
      return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  return {};
}

}  // namespace

void QuietLibraries() { av_log_set_level(CurrentLevel() >= Level::kVerbose ? AV_LOG_WARNING : AV_LOG_QUIET); }

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

AVCodecID VideoCodecId(uint32_t encodeType) {
  switch (encodeType) {
    case kVideoMpeg4:
      return AV_CODEC_ID_MPEG4;
    case kVideoH264:
    case kVideoH264New:
      return AV_CODEC_ID_H264;
    case kVideoMjpeg:
      return AV_CODEC_ID_MJPEG;
    default:
      return AV_CODEC_ID_NONE;
  }
}

AVCodecID AudioCodecId(const JQ_FRAME_INFO& f, const std::string& lawName) {
  switch (f.encodeType) {
    case kAudioG711:
      return lawName == "pcm_mulaw" ? AV_CODEC_ID_PCM_MULAW : AV_CODEC_ID_PCM_ALAW;
    case kAudioMulaw:
      return AV_CODEC_ID_PCM_MULAW;
    case kAudioPcm:
      // As in a WAVE file: 8-bit samples are unsigned, wider ones signed little-endian.
      switch (f.bitsPerSample) {
        case 8:
          return AV_CODEC_ID_PCM_U8;
        case 16:
          return AV_CODEC_ID_PCM_S16LE;
        case 24:
          return AV_CODEC_ID_PCM_S24LE;
        case 32:
          return AV_CODEC_ID_PCM_S32LE;
        default:
          return AV_CODEC_ID_NONE;
      }
    default:
      return AV_CODEC_ID_NONE;
  }
}

uint32_t AudioBytesPerSampleFrame(AVCodecID id, uint32_t channels) {
  const int bits = av_get_bits_per_sample(id);
  // 16-bit stereo gives 16 / 8 * 2 = 4 bytes. A channel count of 0 is taken as mono.
  return bits <= 0 ? 0 : static_cast<uint32_t>(bits) / 8 * std::max<uint32_t>(1, channels);
}

std::vector<uint8_t> CodecConfiguration(AVCodecID id, std::span<const uint8_t> keyFrame) {
  if (id == AV_CODEC_ID_H264) return H264ParameterSets(keyFrame);
  if (id == AV_CODEC_ID_MPEG4) return Mpeg4Headers(keyFrame);
  return {};
}

}  // namespace jqfs
