// gen: sample recordings from the fixture writers.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/cgi_writer.h"
#include "tests/support/h264_sample.h"
#include "tests/support/hb_writer.h"
#include "tests/support/new_writer.h"
#include "tests/support/zrav_writer.h"
#include "tests/support/zrold_writer.h"
#include "tests/support/zrpt_writer.h"
#include "tools/jqfs_commands.h"
#include "tools/jqfs_gen.h"
#include "tools/jqfs_output.h"

namespace jqfs {

// The committed samples, compiled in (jqfs_samples.cpp is generated).
extern const unsigned char kSample_sample_352x288_25fps_h264[];
// The extern is required: a const at namespace scope has internal linkage in C++, so without it
// these would not bind to the definitions in the generated source. They also have to stay outside
// the unnamed namespace below, which would turn them into different objects. Each size comes as
// its own constant because sizeof does not work on an array of unknown bound.
extern const std::size_t kSample_sample_352x288_25fps_h264_size;
extern const unsigned char kSample_sample_8k_mono_alaw[];
extern const std::size_t kSample_sample_8k_mono_alaw_size;

namespace {

using jqtest::ZravDamage;

// One kind of damage a ZRAV sample can have. Two rows besides "none" carry kNone, so the enum
// alone cannot tell them apart and WriteSampleZrav compares the name for those.
struct DamageKind {
  const char* name;
  ZravDamage damage;  // kNone for the kinds that are not a damaged frame
  // Goes into GenResult::damageNote behind the frame number. The empty note of "none" is not used,
  // because no frame is picked for it.
  const char* note;
};

// The order here is the order of the names in the error messages. A new row with kNone also needs
// its own branch on the name in WriteSampleZrav, or it would report damage and write none.
constexpr DamageKind kDamageKinds[] = {
    {"none", ZravDamage::kNone, ""},
    {"header-checksum", ZravDamage::kHeaderChecksum, "wrong header checksum"},
    {"payload-checksum", ZravDamage::kPayloadChecksum, "wrong payload checksum"},
    {"trailer-magic", ZravDamage::kTrailerMagic, "wrong trailer magic"},
    {"trailer-length", ZravDamage::kTrailerLength, "trailer length differs from the header's"},
    {"zero-length", ZravDamage::kZeroLength, "header length 0"},
    {"short-length", ZravDamage::kShortLength, "header length shorter than a frame"},
    {"huge-length", ZravDamage::kHugeLength, "header length 0x7FFFFFFF"},
    {"cut", ZravDamage::kCut, "only the first half of the frame's bytes"},
    {"garbage", ZravDamage::kNone, "4096 bytes of garbage before the frame"},
    {"sequence-gap", ZravDamage::kNone, "5 sequence numbers skipped before the frame"},
};

// The notes of both tables spell out this number and the next one as text (4096 bytes, 5 sequence
// numbers), so a change here needs the same change there.
constexpr size_t kGarbageBytes = 4096;
constexpr uint32_t kSkippedSequenceNumbers = 5;

// Exact, case-sensitive lookup. The pointer leads into the constant table and stays valid for the
// whole run; an unknown or empty name gives nullptr.
const DamageKind* FindDamage(const std::string& name) {
  for (const DamageKind& k : kDamageKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Splits the sample into access units on the first call and keeps the result, so the payload
// callbacks can call this for each frame at no further cost. Callers test for an empty list before
// they take an index modulo its size, which would otherwise divide by zero.
const std::vector<jqtest::SampleFrame>& EmbeddedVideo() {
  static const std::vector<jqtest::SampleFrame> frames = jqtest::SplitH264AccessUnits(
      std::vector<u8>(kSample_sample_352x288_25fps_h264,
                      kSample_sample_352x288_25fps_h264 + kSample_sample_352x288_25fps_h264_size));
  return frames;
}

const std::vector<std::vector<u8>>& EmbeddedAudio() {
  static const std::vector<std::vector<u8>> blocks = [] {
    std::vector<std::vector<u8>> out;
    const size_t n = jqtest::kSampleAudioFrameBytes;
    // Takes whole blocks only and drops a shorter tail. With blocks of 320 bytes and a sample of
    // 1000, blocks start at 0, 320 and 640, and the last 40 bytes are left out. A sample shorter
    // than one block gives an empty list, which callers treat as missing.
    for (size_t at = 0; at + n <= kSample_sample_8k_mono_alaw_size; at += n) {
      out.emplace_back(kSample_sample_8k_mono_alaw + at, kSample_sample_8k_mono_alaw + at + n);
    }
    return out;
  }();
  return blocks;
}

// The embedded H.264 sample's access units in a loop, or (with a warning) filler
// pictures with a key frame every 25 when the sample is missing.
std::function<jqtest::SampleFrame(u32)> EmbeddedVideoPayload() {
  if (!EmbeddedVideo().empty()) {
    // The index wraps, so a recording can be longer than the sample: with 50 access units, index
    // 120 returns unit 20. The lambda captures nothing because the list is static, so it may
    // outlive this call.
    return [](u32 index) { return EmbeddedVideo()[index % EmbeddedVideo().size()]; };
  }
  Warning("the embedded samples are missing; the payloads are filler bytes that no decoder reads");
  return [](u32 index) {
    jqtest::SampleFrame f;
    // Indexes 0, 25, 50 and so on are key frames, so the first picture is one too.
    f.key = index % 25 == 0;
    f.bytes = jqtest::CodeFreeFiller(800, index + 1);
    return f;
  };
}

// Damage of the start-code formats (ZRPT, New, and ZROld, CGI, HB) to one video frame
// in the middle, or to the blocks there.
enum class StartCodeDamage { kNone, kHugeLength, kLongLength, kCut, kGarbage, kZeroLength, kSequenceGap };

// One kind of damage for the start-code formats. Unlike the ZRAV table, each kind has its own
// enumerator, so the writers never need to look at the name.
struct StartCodeDamageKind {
  const char* name;
  StartCodeDamage damage;
  const char* note;
  const char* formats;  // the formats that know it, each followed by a space
};

// A format is listed only where its writer can apply the damage. HB has no damage to a single
// frame, only garbage and the gap, so adding "hb " to another row would make WriteSampleHb report
// damage that it did not write.
constexpr StartCodeDamageKind kStartCodeDamageKinds[] = {
    {"none", StartCodeDamage::kNone, "", "zrpt new zrold cgi hb "},
    {"huge-length", StartCodeDamage::kHugeLength, "length field near 2^32", "zrpt new zrold cgi "},
    {"long-length", StartCodeDamage::kLongLength, "length field 16 bytes too long", "zrpt new zrold cgi "},
    {"zero-length", StartCodeDamage::kZeroLength, "frame length 0", "cgi "},
    {"cut", StartCodeDamage::kCut, "only the first half of the frame's bytes", "zrpt new zrold cgi "},
    {"garbage", StartCodeDamage::kGarbage, "4096 bytes of garbage before the frame",
     "zrpt new zrold cgi hb "},
    {"sequence-gap", StartCodeDamage::kSequenceGap, "5 sequence numbers skipped before the frame", "cgi hb "},
};

// The added space stops a name from matching the start of a longer one: "zr " is not found in
// "zrpt new ". The end of a longer name still matches, as "old " does in "zrold ", so a hit does
// not prove that the format exists. WriteSampleStartCode turns such a format away after its own
// comparisons.
bool Knows(const StartCodeDamageKind& k, const std::string& format) {
  return std::string(k.formats).find(format + " ") != std::string::npos;
}

// Gives nullptr both for a name that no row has and for one this format does not know, such as
// "zero-length" for zrpt. The caller reports both with the same list of valid names.
const StartCodeDamageKind* FindStartCodeDamage(const std::string& format, const std::string& name) {
  for (const StartCodeDamageKind& k : kStartCodeDamageKinds) {
    if (name == k.name && Knows(k, format)) return &k;
  }
  return nullptr;
}

// Lists only what the format knows: for "hb" the result is "none, garbage, sequence-gap".
std::string StartCodeDamageNames(const std::string& format) {
  std::string out;
  for (const StartCodeDamageKind& k : kStartCodeDamageKinds) {
    if (!Knows(k, format)) continue;
    if (!out.empty()) out += ", ";
    out += k.name;
  }
  return out;
}

// Closes the file on early returns, where the result of fclose does not matter. The writers
// release the pointer and call fclose themselves at the end, because there the result decides
// success.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

std::string GenDamageKinds() {
  std::string out;
  for (const DamageKind& k : kDamageKinds) {
    if (!out.empty()) out += ", ";
    out += k.name;
  }
  return out;
}

// Covers the ZRAV names only. The start-code formats have their own table, looked up per format.
bool KnownDamage(const std::string& damage) { return FindDamage(damage) != nullptr; }

// Builds the recording frame by frame in memory, draining it to the file in pieces, and damages at
// most one video frame near the middle. An unknown damage is refused before the file is opened, so
// an existing file at path is not truncated for a mistyped name. If a write fails, the partial
// file stays on disk.
bool WriteSampleZrav(const std::string& path, unsigned seconds, const std::string& damage, GenResult* result,
                     std::string* error) {
  const DamageKind* kind = FindDamage(damage);
  if (kind == nullptr) {
    *error = "unknown damage \"" + damage + "\" (known: " + GenDamageKinds() + ")";
    return false;
  }
  // The sample's shape (352x288 H.264 at 25 fps, a key frame every 25, 8 kHz
  // A-law in 40 ms blocks) with the embedded payloads.
  jqtest::ZravStreamOptions options = jqtest::ZravSampleOptions();
  // Both samples are needed. If either is missing, video and audio both fall back to filler, so a
  // recording never mixes real payloads with filler.
  if (!EmbeddedVideo().empty() && !EmbeddedAudio().empty()) {
    options.videoPayload = [](u32 index, bool) {
      return EmbeddedVideo()[index % EmbeddedVideo().size()].bytes;
    };
    options.audioPayload = [](u32 index) { return EmbeddedAudio()[index % EmbeddedAudio().size()]; };
  } else {
    options.videoPayload = nullptr;
    options.audioPayload = nullptr;
    Warning("the embedded samples are missing; the payloads are filler bytes that no decoder reads");
  }
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  jqtest::ZravStreamBuilder b(options);
  // For 10 s at 25 fps, total is 250 and the damaged frame is 250 / 2 + 1 = 126, one past the key
  // frame at 125. With no damage damageAt equals total, an index the loop never reaches. A
  // recording of two frames or fewer has no such frame either and comes out intact, without a
  // note.
  const uint32_t total = seconds * options.fps;
  // A frame inside a group of pictures, near the middle.
  const uint32_t damageAt = kind->damage != ZravDamage::kNone || damage != "none" ? total / 2 + 1 : total;
  bool ok = true;
  for (uint32_t i = 0; i < total && ok; ++i) {
    // Both of these act before the frame. The frame itself is then appended intact by the else
    // branch below, as its damage is kNone.
    if (i == damageAt) {
      if (damage == "garbage") b.AppendGarbage(kGarbageBytes, i);
      if (damage == "sequence-gap") b.SkipVideoSequence(kSkippedSequenceNumbers);
    }
    if (i == damageAt && kind->damage != ZravDamage::kNone) {
      // The damaged frame takes the place of the intact one, before its audio.
      jqtest::ZravFrameSpec frame = b.NextVideoSpec();
      // Length of the frame as the builder will write it, measured while the spec is still
      // undamaged. It tells where the rest of the chunk begins after the intact frame is cut off.
      // The spec has to be fetched before AppendVideo, which moves the builder on to the next
      // frame.
      const size_t intact = jqtest::BuildZravFrame(frame).size();
      // Everything queued so far must reach the file first. It keeps the byte order and leaves the
      // buffer empty, so that the chunk taken below starts exactly at this frame.
      ok = b.Drain(f.get());
      b.AppendVideo(1);
      const std::vector<u8> chunk = b.Take();
      frame.damage = kind->damage;
      // Set after the intact length was measured, so that length still describes the frame the
      // builder wrote and not this changed one.
      if (kind->damage == ZravDamage::kPayloadChecksum) frame.payloadChecksum = jqtest::kZravSumCrc32;
      const std::vector<u8> bad = jqtest::BuildZravFrame(frame);
      // The damaged bytes go first, then the chunk without its intact frame. If the intact frame
      // has 900 bytes and the chunk 1300, the last 400 are written unchanged. The damaged frame
      // may have another length, as with "cut", so the two sizes are kept apart.
      ok = ok && std::fwrite(bad.data(), 1, bad.size(), f.get()) == bad.size();
      ok = ok &&
           std::fwrite(chunk.data() + intact, 1, chunk.size() - intact, f.get()) == chunk.size() - intact;
      result->bytes += bad.size() + chunk.size() - intact;
    } else {
      b.AppendVideo(1);
    }
    // Draining at 1 MiB keeps memory use flat for long recordings. The size is added before Drain,
    // which empties the buffer.
    if (b.Bytes().size() >= (1u << 20)) {
      result->bytes += b.Bytes().size();
      ok = ok && b.Drain(f.get());
    }
  }
  result->bytes += b.Bytes().size();
  ok = ok && b.Drain(f.get());
  // The C library may hold bytes back until the file closes, so a full disk can show up only here.
  // fclose stands before "&& ok" so that it runs even after an earlier failure, and release()
  // keeps FileCloser from closing the file a second time.
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) {
    *error = path + ": write failed: " + std::strerror(errno);
    return false;
  }
  // The size is the file's own: the counts above miss bytes drained around a damaged frame.
  std::error_code ec;
  // Read only after the close, when no bytes are left in the stream's buffer. If the size cannot
  // be read, the counted value stays.
  const uintmax_t written = std::filesystem::file_size(path, ec);
  if (!ec) result->bytes = written;
  result->videoFrames = total;
  if (damageAt < total) result->damageNote = Format("video frame %u: %s", damageAt, kind->note);
  return true;
}

namespace {

// Writes seconds of a ZRPT or New recording through builder; the frame in the middle gets
// the damage (damageNext applies a frame damage to the next video frame).
template <typename Builder>
bool WriteStartCodeRecording(const std::string& path, Builder* b, uint32_t fps, unsigned seconds,
                             const StartCodeDamageKind& kind, const std::function<void()>& damageNext,
                             GenResult* result, std::string* error) {
  // Opening with "wb" truncates an existing file at once, so callers must have checked the damage
  // name before they get here.
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const uint32_t total = seconds * fps;
  // Same choice of frame as for ZRAV: 4 s at 25 fps gives 100 frames and damage at frame 51. The
  // enumerator alone decides here, since garbage and the sequence gap have their own.
  const uint32_t damageAt = kind.damage != StartCodeDamage::kNone ? total / 2 + 1 : total;
  bool ok = true;
  for (uint32_t i = 0; i < total && ok; ++i) {
    // Must run before AppendVideo, because damageNext only arms the builder for the frame that
    // follows. Garbage works the same way for each builder and is written here; everything else
    // goes to the callback, including the sequence gap, which the CGI callback handles.
    if (i == damageAt) {
      if (kind.damage == StartCodeDamage::kGarbage) {
        b->AppendGarbage(kGarbageBytes, i);
      } else {
        damageNext();
      }
    }
    b->AppendVideo(1);
    // A failed drain clears ok and ends the loop, so no more frames are built for a file that
    // cannot take them.
    if (b->Bytes().size() >= (1u << 20)) ok = b->Drain(f.get());
  }
  ok = ok && b->Drain(f.get());
  // The builder's running total, not the file's size. It is assigned rather than added, so an old
  // value in result does no harm here.
  result->bytes = b->TotalBytes();
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) {
    *error = path + ": write failed";
    return false;
  }
  result->videoFrames = total;
  if (damageAt < total) result->damageNote = Format("video frame %u: %s", damageAt, kind.note);
  return true;
}

// Translates to the damage enum of one format by enumerator name, so Damage must have kHugeLength,
// kLongLength, kCut and kNone. Kinds that do not change a frame's bytes end in the default as
// kNone, and so does kZeroLength, which CgiFrameDamage takes out first.
template <typename Damage>
Damage FrameDamage(StartCodeDamage d) {
  switch (d) {
    case StartCodeDamage::kHugeLength:
      return Damage::kHugeLength;
    case StartCodeDamage::kLongLength:
      return Damage::kLongLength;
    case StartCodeDamage::kCut:
      return Damage::kCut;
    default:
      return Damage::kNone;
  }
}

// Zero length is handled here and not in the template, because the template would then compile
// only for formats whose enum has kZeroLength.
jqtest::CgiDamage CgiFrameDamage(StartCodeDamage d) {
  return d == StartCodeDamage::kZeroLength ? jqtest::CgiDamage::kZeroLength
                                           : FrameDamage<jqtest::CgiDamage>(d);
}

bool WriteSampleZrpt(const std::string& path, unsigned seconds, const StartCodeDamageKind& kind,
                     GenResult* result, std::string* error) {
  // The MPEG-4 Visual sample of the source tree (352x288, 25 fps, ffmpeg's encoder).
  jqtest::ZrptStreamOptions options;
  // Replaces the payload only when the sample is missing; otherwise the one that ZrptStreamOptions
  // starts with is used.
  if (jqtest::Mpeg4Sample352x288().empty()) {
    options.videoPayload = [](u32 index) {
      jqtest::SampleFrame f;
      f.bytes = jqtest::CodeFreeFiller(800, index + 1);
      return f;
    };
    Warning("the MPEG-4 Visual sample is missing; the payloads are filler bytes that no decoder reads");
  }
  jqtest::ZrptStreamBuilder b(options);
  // The callback refers to b, which is safe because it is called only during this call, while b
  // still exists.
  return WriteStartCodeRecording(
      path, &b, options.fps, seconds, kind,
      [&] { b.DamageNextVideo(FrameDamage<jqtest::ZrptDamage>(kind.damage)); }, result, error);
}

bool WriteSampleNew(const std::string& path, unsigned seconds, const StartCodeDamageKind& kind,
                    GenResult* result, std::string* error) {
  // Codec 4 around the embedded H.264 sample (352x288, 25 fps), a data frame every second.
  jqtest::NewStreamOptions options;
  // Counted in video frames, so a value equal to the frame rate gives one data frame per second.
  options.dataEvery = options.fps;
  options.videoPayload = EmbeddedVideoPayload();
  jqtest::NewStreamBuilder b(options);
  return WriteStartCodeRecording(
      path, &b, options.fps, seconds, kind,
      [&] { b.DamageNextVideo(FrameDamage<jqtest::NewDamage>(kind.damage)); }, result, error);
}

// ZROld: the opening audio of 8-byte headers, then New video around the embedded H.264
// sample, which the ZROld parser hands over to.
bool WriteSampleZrold(const std::string& path, unsigned seconds, const StartCodeDamageKind& kind,
                      GenResult* result, std::string* error) {
  jqtest::ZroldStreamOptions opening;
  opening.codec = 14;
  jqtest::ZroldStreamBuilder audio(opening);
  audio.AppendFrames(8);
  jqtest::NewStreamOptions options;
  options.videoPayload = EmbeddedVideoPayload();
  jqtest::NewStreamBuilder b(options);
  // The opening has to enter b before any video, so that it stands at the start of the file. The
  // damaged frame is counted from the first video frame and is not shifted by these audio frames.
  b.AppendBytes(audio.Take());
  return WriteStartCodeRecording(
      path, &b, options.fps, seconds, kind,
      [&] { b.DamageNextVideo(FrameDamage<jqtest::NewDamage>(kind.damage)); }, result, error);
}

bool WriteSampleCgi(const std::string& path, unsigned seconds, const StartCodeDamageKind& kind,
                    GenResult* result, std::string* error) {
  // H.264 video (codec byte 2) and A-law audio from the embedded samples.
  jqtest::CgiStreamOptions options;
  // As for ZRAV, one missing sample switches both off. Here the payloads are simply left as the
  // options set them, not reset to nullptr.
  if (!EmbeddedVideo().empty() && !EmbeddedAudio().empty()) {
    options.videoPayload = [](u32 index) { return EmbeddedVideo()[index % EmbeddedVideo().size()]; };
    options.audioPayload = [](u32 index) { return EmbeddedAudio()[index % EmbeddedAudio().size()]; };
  } else {
    Warning("the embedded samples are missing; the payloads are filler bytes that no decoder reads");
  }
  jqtest::CgiStreamBuilder b(options);
  return WriteStartCodeRecording(
      path, &b, options.fps, seconds, kind,
      [&] {
        // A gap changes the numbering and not a frame's bytes. CgiFrameDamage would map it to
        // kNone, so it needs its own call.
        if (kind.damage == StartCodeDamage::kSequenceGap) {
          b.SkipVideoSequence(kSkippedSequenceNumbers);
        } else {
          b.DamageNextVideo(CgiFrameDamage(kind.damage));
        }
      },
      result, error);
}

// HB: the MPEG-4 Visual sample of the source tree in video blocks, audio between them.
bool WriteSampleHb(const std::string& path, unsigned seconds, const StartCodeDamageKind& kind,
                   GenResult* result, std::string* error) {
  // HB has no filler to fall back on, so a missing sample is an error. The test comes before
  // fopen, which leaves an existing file untouched.
  if (jqtest::Mpeg4Sample352x288().empty()) {
    *error = "the MPEG-4 Visual sample of the source tree is missing";
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  jqtest::HbStreamOptions options;
  jqtest::HbStreamBuilder b(options);
  const uint32_t total = seconds * options.frameRate;
  const uint32_t damageAt = kind.damage != StartCodeDamage::kNone ? total / 2 + 1 : total;
  bool ok = true;
  // Adds to result->bytes, so the caller must pass a result that starts at 0. An empty vector is
  // skipped, since there is nothing to write and its data() may be null. After a failure ok stays
  // false and nothing more is written.
  auto write = [&](const std::vector<u8>& bytes) {
    ok = ok && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size());
    result->bytes += bytes.size();
  };
  for (uint32_t i = 0; i < total && ok; ++i) {
    // Garbage and the gap are both applied ahead of the unit with this index, which is why the
    // note below says "before video frame".
    if (i == damageAt && kind.damage == StartCodeDamage::kGarbage) {
      b.AppendBytes(jqtest::CodeFreeFiller(kGarbageBytes, i));
    }
    if (i == damageAt && kind.damage == StartCodeDamage::kSequenceGap)
      b.SkipBlockNumbers(kSkippedSequenceNumbers);
    b.AppendUnits(1);
    write(b.Take());
  }
  // Closes the block that is still open, so that the last Take hands over its bytes. Without this
  // step the end of the recording could stay behind in the builder.
  b.FinishBlock();
  write(b.Take());
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) {
    *error = path + ": write failed";
    return false;
  }
  result->videoFrames = total;
  if (damageAt < total) result->damageNote = Format("before video frame %u: %s", damageAt, kind.note);
  return true;
}

// Anything unknown would come out as "HB". That is acceptable only because it is called after a
// successful write, which limits format to the five names.
const char* FormatTitle(const std::string& format) {
  if (format == "zrpt") return "ZRPT";
  if (format == "new") return "New";
  if (format == "zrold") return "ZROld";
  if (format == "cgi") return "CGI";
  return "HB";
}

}  // namespace

// Checks the damage against the format first, then hands over to the writer of that format. A
// format that no row knows already fails in the lookup, with an empty list of known names.
bool WriteSampleStartCode(const std::string& format, const std::string& path, unsigned seconds,
                          const std::string& damage, GenResult* result, std::string* error) {
  const StartCodeDamageKind* kind = FindStartCodeDamage(format, damage);
  if (kind == nullptr) {
    *error =
        "unknown damage \"" + damage + "\" for " + format + " (known: " + StartCodeDamageNames(format) + ")";
    return false;
  }
  if (format == "zrpt") return WriteSampleZrpt(path, seconds, *kind, result, error);
  if (format == "new") return WriteSampleNew(path, seconds, *kind, result, error);
  if (format == "zrold") return WriteSampleZrold(path, seconds, *kind, result, error);
  if (format == "cgi") return WriteSampleCgi(path, seconds, *kind, result, error);
  // Past this comparison only a format remains that matched the table by its ending, such as "old"
  // for "zrold".
  if (format == "hb") return WriteSampleHb(path, seconds, *kind, result, error);
  *error = "no start-code format \"" + format + "\"";
  return false;
}

namespace {

int RunGenStartCode(const GenOptions& o) {
  GenResult result;
  std::string error;
  if (!WriteSampleStartCode(o.format, o.output, o.seconds, o.damage, &result, &error)) {
    Error("gen: " + error);
    return kExitError;
  }
  // The c_str() pointers of the temporary strings stay valid until the whole statement ends, so
  // Format may read them. Moving one into a variable before the call would leave it dangling.
  Info(Format("wrote %s: %s, %u s, %u video frames, %s%s", o.output.c_str(), FormatTitle(o.format), o.seconds,
              result.videoFrames, HumanBytes(static_cast<double>(result.bytes)).c_str(),
              result.damageNote.empty() ? "" : (", damaged " + result.damageNote).c_str()));
  return kExitOk;
}

}  // namespace

// The start-code formats branch off first and have their damage checked against their own table.
// Only ZRAV goes on below, so KnownDamage is never asked about a name from the other table.
int RunGen(const GenOptions& o) {
  if (o.format == "zrpt" || o.format == "new" || o.format == "zrold" || o.format == "cgi" ||
      o.format == "hb") {
    return RunGenStartCode(o);
  }
  if (o.format != "zrav") {
    Error("gen: format \"" + o.format + "\" is not available (available: zrav, zrpt, new, zrold, cgi, hb)");
    return kExitError;
  }
  // WriteSampleZrav makes the same test for its other callers; doing it here gives the message the
  // "gen: " prefix.
  if (!KnownDamage(o.damage)) {
    Error("gen: unknown damage \"" + o.damage + "\" (known: " + GenDamageKinds() + ")");
    return kExitError;
  }
  GenResult result;
  std::string error;
  if (!WriteSampleZrav(o.output, o.seconds, o.damage, &result, &error)) {
    Error(error);
    return kExitError;
  }
  Info(Format("wrote %s: ZRAV, %u s, %u video frames, %s%s", o.output.c_str(), o.seconds, result.videoFrames,
              HumanBytes(static_cast<double>(result.bytes)).c_str(),
              result.damageNote.empty() ? "" : (", damaged " + result.damageNote).c_str()));
  return kExitOk;
}

}  // namespace jqfs
