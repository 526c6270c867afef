/*
 * Turns field values into CGI frames and strings them into a stream. The block builders make the
 * information area, BuildCgiFrame puts the header before it, and AppendVideo chooses payloads and
 * times for the video frames and the audio frames between them. AppendFrame then either records an
 * intact frame through Add or appends damaged bytes without a record. DamageNextVideo and
 * SkipVideoSequence act on the next video frame, so they have to be called before the AppendVideo
 * that writes it.
 */
#include "tests/support/cgi_writer.h"

#include <ctime>

#include "tests/support/h264_sample.h"
#include "tests/support/portable.h"

namespace jqtest {

namespace {

constexpr u8 kNotRead = 0xA5;
constexpr u32 kLongBy = 16;
constexpr u32 kHugeLength = 0xFFFFFFFEu;
constexpr size_t kBlockFieldOffset = 4;
// Keeps the filler seeds away from 0 at frame 0, since CodeFreeFiller replaces a zero seed, and
// apart from the small seeds used for padding.
constexpr u32 kFillerSalt = 0x40000000u;
// encodeType of the audio codec index table.
constexpr u32 kAudioCodecs[] = {7, 7, 8, 9, 22, 11, 12, 13, 14, 15, 16, 25, 26, 27, 28, 29, 30};
constexpr u32 kRates[] = {8000, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};

u32 VideoEncodeType(u8 codec) {
  switch (codec) {
    case 1:
      return 1;
    case 2:
      return 4;
    case 4:
    case 5:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

std::vector<u8> CgiAudioBlock(u8 codecIndex, u8 channels, u8 rateIndex) {
  std::vector<u8> b = {0x11};
  // resize counts from the start of the vector, so the tag and three filler bytes bring the fields
  // to offset 4.
  b.resize(kBlockFieldOffset, kNotRead);
  b.push_back(codecIndex);
  b.push_back(channels);
  b.push_back(rateIndex);
  b.push_back(kNotRead);
  return b;
}

std::vector<u8> CgiVideoBlock(u8 codec, u8 pictureKind, u16 width, u16 height, u8 frameRate) {
  std::vector<u8> b = {0x21};
  b.resize(kBlockFieldOffset, kNotRead);
  b.push_back(codec);
  b.push_back(pictureKind);
  AppendLe16(&b, width);
  AppendLe16(&b, height);
  b.push_back(kNotRead);
  b.push_back(frameRate);
  // Twelve bytes are in place by now; this adds the last four.
  b.resize(16, kNotRead);
  return b;
}

std::vector<u8> CgiSkipBlock(u8 tag, u16 size) {
  std::vector<u8> b = {tag};
  AppendLe16(&b, size);
  // Only ever lengthens: size 10 gives the 3-byte head and 7 filler bytes, while size 0 leaves the
  // head with a size field of 0.
  if (size > b.size()) b.resize(size, kNotRead);
  return b;
}

std::vector<u8> BuildCgiFrame(const CgiFrameSpec& spec) {
  // A negative override selects the true length, so 0 remains usable as a deliberately written
  // value.
  const u32 ext =
      spec.extLength >= 0 ? static_cast<u32>(spec.extLength) : static_cast<u32>(spec.blocks.size());
  const u32 length = spec.frameLength >= 0
                         ? static_cast<u32>(spec.frameLength)
                         : static_cast<u32>(kCgiHeaderSize + spec.blocks.size() + spec.payload.size());
  std::vector<u8> f = {'Z', 'R', spec.kind, kNotRead};
  AppendLe32(&f, length);    // the whole frame
  AppendLe16(&f, 0);         // not read
  AppendLe16(&f, ext);       // information blocks
  AppendLe32(&f, spec.seq);  // sequence number
  AppendLe32(&f, spec.seconds);
  AppendLe16(&f, spec.timeStamp);
  AppendLe16(&f, 0);  // not read
  f.insert(f.end(), spec.blocks.begin(), spec.blocks.end());
  f.insert(f.end(), spec.payload.begin(), spec.payload.end());
  return f;
}

std::tm CgiLocalTime(u32 seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm out{};
  jqtest::LocalTime(t, &out);
  return out;
}

CgiStreamBuilder::CgiStreamBuilder(CgiStreamOptions options)
    : StartCodeStreamBuilder(StartCodeAudioOptions{}), options_(options) {
  // fps is a divisor in AppendVideo, so a 0 is replaced before a frame can be built.
  if (options_.fps == 0) options_.fps = 25;
}

void CgiStreamBuilder::AppendFrame(const CgiFrameSpec& spec, WrittenFrame w, CgiDamage damage) {
  CgiFrameSpec s = spec;
  // The true length, whatever the damage: with 16 bytes of blocks and 320 of payload it is 360,
  // and kLongLength writes 376.
  const u32 length = static_cast<u32>(kCgiHeaderSize + spec.blocks.size() + spec.payload.size());
  if (damage == CgiDamage::kLongLength) s.frameLength = length + kLongBy;
  if (damage == CgiDamage::kZeroLength) s.frameLength = 0;
  if (damage == CgiDamage::kHugeLength) s.frameLength = kHugeLength;
  std::vector<u8> bytes = BuildCgiFrame(s);
  // Cutting after the build leaves the header stating the full length.
  if (damage == CgiDamage::kCut) bytes.resize(bytes.size() / 2);
  // A damaged frame gets no entry in Frames(), but its bytes still move the offsets of the frames
  // after it.
  if (damage != CgiDamage::kNone) {
    AppendBytes(bytes);
    return;
  }
  w.length = length;
  w.headerLength = static_cast<u32>(kCgiHeaderSize + spec.blocks.size());
  w.dated = true;
  w.date = CgiLocalTime(spec.seconds);
  Add(w, bytes);
}

void CgiStreamBuilder::AppendVideo(u32 count) {
  const std::vector<SampleFrame>& video = SampleVideoFrames();
  const std::vector<SampleFrame>& audio = SampleAudioFrames();
  // videoIndex_ lives on between calls, so times and the sample loop continue where the last call
  // stopped.
  for (u32 i = 0; i < count; ++i, ++videoIndex_) {
    SampleFrame frame;
    if (options_.videoPayload) {
      frame = options_.videoPayload(videoIndex_);
    } else if (video.empty()) {
      frame.key = videoIndex_ % options_.fps == 0;
      frame.bytes = CodeFreeFiller(800, kFillerSalt + videoIndex_);
    } else {
      frame = video[videoIndex_ % video.size()];
    }
    frame = PadPayload(frame, options_.keyFrameBytes, options_.deltaFrameBytes, videoIndex_ * 2 + 1);
    const u32 seconds = options_.startSeconds + videoIndex_ / options_.fps;
    CgiFrameSpec v;
    v.kind = kCgiKindVideo;
    v.seq = videoSeq_++;
    v.seconds = seconds;
    // The step is cut to whole milliseconds first, so 30 fps advances by 33. The stamp wraps at 16
    // bits: at 25 fps, frame 1639 gives 65560 - 65536 = 24.
    v.timeStamp = static_cast<u16>(videoIndex_ * (1000 / options_.fps));
    v.blocks = CgiVideoBlock(options_.videoCodec, frame.key ? 1 : 2, static_cast<u16>(options_.width),
                             static_cast<u16>(options_.height), static_cast<u8>(options_.fps));
    v.payload = frame.bytes;
    WrittenFrame w;
    w.frameType = 1;
    w.key = frame.key;
    w.width = options_.width;
    w.height = options_.height;
    w.frameRate = options_.fps;
    w.encodeType = VideoEncodeType(options_.videoCodec);
    // Taken and reset before the frame is written, so one request damages one video frame; the
    // audio frame after it stays intact.
    const CgiDamage damage = nextDamage_;
    nextDamage_ = CgiDamage::kNone;
    AppendFrame(v, w, damage);
    if (!options_.audio) continue;
    CgiFrameSpec a;
    a.kind = kCgiKindAudio;
    a.seq = audioSeq_++;
    a.seconds = seconds;
    a.timeStamp = v.timeStamp;
    a.blocks = CgiAudioBlock(options_.audioCodecIndex, 1, options_.audioRateIndex);
    if (options_.audioPayload) {
      a.payload = options_.audioPayload(videoIndex_);
    } else {
      a.payload = audio.empty() ? CodeFreeFiller(320, kFillerSalt + videoIndex_)
                                : audio[videoIndex_ % audio.size()].bytes;
    }
    WrittenFrame aw;
    aw.frameType = 2;
    // The block carries the index as given; only the expected record falls back to entry 0 when
    // the index lies past the table.
    aw.encodeType = kAudioCodecs[options_.audioCodecIndex <= 16 ? options_.audioCodecIndex : 0];
    aw.channels = 1;
    aw.sampleRate = kRates[options_.audioRateIndex <= 9 ? options_.audioRateIndex : 0];
    aw.bitsPerSample = aw.encodeType == 7 || aw.encodeType == 30 ? 8 : 16;
    AppendFrame(a, aw, CgiDamage::kNone);
  }
}

bool WriteCgiFile(const std::string& path, const CgiStreamOptions& options, u64 targetBytes) {
  CgiStreamBuilder b(options);
  // Each round adds fps video frames with their audio, so the file ends on a whole round and may
  // exceed targetBytes.
  return WriteBuilderFile(path, &b, targetBytes, [&] { b.AppendVideo(options.fps); });
}

}  // namespace jqtest
