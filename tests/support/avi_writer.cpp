/*
 * Builds a RIFF AVI image in memory from the inside out: small writers append little-endian fields
 * to a byte vector, and a nested header list is finished in its own vector before it is wrapped,
 * so its size is known by then. BuildAvi lays down the header list, the optional junk, the movi
 * list and the index in that order, and patches the RIFF and movi sizes through SetLe32 once their
 * ends are known. Chunk positions noted while movi is written feed the index entries, so movi has
 * to come first.
 */
#include "tests/support/avi_writer.h"

#include <cstring>

namespace jqtest {
namespace {

constexpr u32 kHasIndex = 0x10;
constexpr u32 kKeyFrame = 0x10;

void Put32(std::vector<u8>* out, u32 v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<u8>(v >> (8 * i)));
}
void Put16(std::vector<u8>* out, u16 v) {
  out->push_back(static_cast<u8>(v));
  out->push_back(static_cast<u8>(v >> 8));
}
// Writes exactly four bytes whatever the length of tag: a shorter one is filled with spaces and a
// longer one is cut, so the fields after it keep their places.
void PutTag(std::vector<u8>* out, const std::string& tag) {
  for (size_t i = 0; i < 4; ++i) out->push_back(i < tag.size() ? static_cast<u8>(tag[i]) : ' ');
}
// tag, size, data, pad byte for an odd size.
void PutChunk(std::vector<u8>* out, const std::string& tag, const std::vector<u8>& data) {
  PutTag(out, tag);
  Put32(out, static_cast<u32>(data.size()));
  out->insert(out->end(), data.begin(), data.end());
  // The pad byte is left out of the size field: 3 data bytes give size 3 but take 8 + 3 + 1 = 12
  // bytes.
  if (data.size() % 2 != 0) out->push_back(0);
}
// "LIST", size, type, body.
void PutList(std::vector<u8>* out, const std::string& type, const std::vector<u8>& body) {
  PutTag(out, "LIST");
  // The size covers the type tag as well as the body, so a body of 100 bytes gives 104.
  Put32(out, static_cast<u32>(body.size() + 4));
  PutTag(out, type);
  out->insert(out->end(), body.begin(), body.end());
}

// strh: type, handler, flags, priority, language, initial frames, scale, rate, start,
// length, buffer size, quality, sample size, frame rectangle.
std::vector<u8> StreamHeader(const std::string& type, u32 handler, u32 scale, u32 rate, u32 sampleSize,
                             u32 length, u16 right, u16 bottom) {
  std::vector<u8> h;
  PutTag(&h, type);
  Put32(&h, handler);
  Put32(&h, 0);
  Put16(&h, 0);
  Put16(&h, 0);
  Put32(&h, 0);
  Put32(&h, scale);
  Put32(&h, rate);
  Put32(&h, 0);
  Put32(&h, length);
  Put32(&h, 0);
  Put32(&h, 0xFFFFFFFF);
  Put32(&h, sampleSize);
  Put16(&h, 0);
  Put16(&h, 0);
  Put16(&h, right);
  Put16(&h, bottom);
  return h;
}

std::vector<u8> VideoList(const AviVideoSpec& v, u32 length) {
  std::vector<u8> body;
  PutChunk(&body, "strh",
           StreamHeader("vids", v.handler, v.scale, v.rate, 0, length, static_cast<u16>(v.width),
                        static_cast<u16>(v.height)));
  std::vector<u8> bih;  // BITMAPINFOHEADER
  Put32(&bih, 40);
  Put32(&bih, v.width);
  Put32(&bih, v.height);
  Put16(&bih, 1);
  Put16(&bih, 24);
  Put32(&bih, v.compression);
  // Size of the uncompressed 24-bit picture whatever the compression: 352 x 288 x 3 = 304128 for
  // the default spec.
  Put32(&bih, v.width * v.height * 3);
  Put32(&bih, 0);
  Put32(&bih, 0);
  Put32(&bih, 0);
  Put32(&bih, 0);
  PutChunk(&body, "strf", bih);
  std::vector<u8> list;
  PutList(&list, "strl", body);
  return list;
}

std::vector<u8> AudioList(const AviAudioSpec& a, u32 length) {
  std::vector<u8> body;
  PutChunk(&body, "strh", StreamHeader("auds", a.handler, a.scale, a.rate, a.sampleSize, length, 0, 0));
  std::vector<u8> wfx;  // WAVEFORMATEX with cbSize 0
  Put16(&wfx, a.formatTag);
  Put16(&wfx, a.channels);
  Put32(&wfx, a.samplesPerSec);
  Put32(&wfx, a.samplesPerSec * a.blockAlign);
  Put16(&wfx, a.blockAlign);
  Put16(&wfx, a.bitsPerSample);
  Put16(&wfx, 0);
  PutChunk(&body, "strf", wfx);
  std::vector<u8> list;
  PutList(&list, "strl", body);
  return list;
}

}  // namespace

// The array reference includes the terminator, so a literal must have four characters to compile.
// Going through u8 first keeps a negative char from spreading ones into the higher bytes. "H264"
// gives 0x34363248.
u32 AviFourCC(const char (&code)[5]) {
  return static_cast<u32>(static_cast<u8>(code[0])) | static_cast<u32>(static_cast<u8>(code[1])) << 8 |
         static_cast<u32>(static_cast<u8>(code[2])) << 16 | static_cast<u32>(static_cast<u8>(code[3])) << 24;
}

// Nothing is checked here: the four bytes from offset on must already exist.
void SetLe32(std::vector<u8>* bytes, u64 offset, u32 value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<u8>(value >> (8 * i));
}

std::vector<u8> BuildAviHeaderList(const AviFileSpec& spec) {
  u32 videoChunks = 0;
  // The third character decides: "00dc" counts as video, "01wb" and "JUNK" do not. The total goes
  // into both the main header and the video stream's length, and includes chunks without an index
  // entry.
  for (const AviChunkSpec& c : spec.chunks) videoChunks += c.id.size() == 4 && c.id[2] == 'd' ? 1 : 0;
  std::vector<u8> avih;  // AVIMAINHEADER
  Put32(&avih, spec.microSecPerFrame);
  Put32(&avih, 0);
  Put32(&avih, 0);
  // Follows indexFlag alone, not writeIndex, so a file can announce an index it lacks or carry one
  // unannounced.
  Put32(&avih, spec.indexFlag ? kHasIndex : 0);
  Put32(&avih, videoChunks);
  Put32(&avih, 0);
  Put32(&avih, (spec.video ? 1u : 0u) + (spec.audio ? 1u : 0u));
  Put32(&avih, 0);
  Put32(&avih, spec.width);
  Put32(&avih, spec.height);
  for (int i = 0; i < 4; ++i) Put32(&avih, 0);
  std::vector<u8> body;
  PutChunk(&body, "avih", avih);
  if (spec.video) {
    const std::vector<u8> l = VideoList(*spec.video, videoChunks);
    body.insert(body.end(), l.begin(), l.end());
  }
  if (spec.audio) {
    const std::vector<u8> l = AudioList(*spec.audio, 0);
    body.insert(body.end(), l.begin(), l.end());
  }
  std::vector<u8> list;
  PutList(&list, "hdrl", body);
  return list;
}

AviFile BuildAvi(const AviFileSpec& spec) {
  AviFile f;
  std::vector<u8>& out = f.bytes;
  PutTag(&out, "RIFF");
  Put32(&out, 0);  // set at the end
  PutTag(&out, "AVI ");
  const std::vector<u8> hdrl = BuildAviHeaderList(spec);
  out.insert(out.end(), hdrl.begin(), hdrl.end());
  if (spec.junkBeforeMovi != 0) PutChunk(&out, "JUNK", std::vector<u8>(spec.junkBeforeMovi, 0));

  f.moviAt = out.size();
  PutTag(&out, "LIST");
  Put32(&out, 0);  // set below
  PutTag(&out, "movi");
  for (const AviChunkSpec& c : spec.chunks) {
    f.chunkOffsets.push_back(out.size());
    PutChunk(&out, c.id, c.data);
  }
  // The size starts counting after its own field, 8 bytes past moviAt; with no chunks only the
  // "movi" tag remains and it is 4.
  SetLe32(&out, f.moviAt + 4, static_cast<u32>(out.size() - f.moviAt - 8));

  if (spec.writeIndex) {
    f.indexAt = out.size();
    std::vector<u8> entries;
    // Relative offsets count from the "movi" tag, not from the first chunk, so the first chunk has
    // offset 4.
    const u64 moviBase = f.moviAt + 8;
    for (size_t i = 0; i < spec.chunks.size(); ++i) {
      const AviChunkSpec& c = spec.chunks[i];
      // A chunk left out here still has its place in movi and in chunkOffsets, so positions in
      // entryOffsets need not match those in spec.chunks.
      if (!c.indexed) continue;
      // The 8 stands for the idx1 tag and size, which are written only after the entries are
      // complete; the second entry lies at indexAt + 8 + 16.
      f.entryOffsets.push_back(f.indexAt + 8 + entries.size());
      PutTag(&entries, c.id);
      Put32(&entries, c.key ? kKeyFrame : 0);
      Put32(&entries,
            static_cast<u32>(spec.absoluteOffsets ? f.chunkOffsets[i] : f.chunkOffsets[i] - moviBase));
      Put32(&entries, static_cast<u32>(c.data.size()));
    }
    PutChunk(&out, "idx1", entries);
  }
  SetLe32(&out, 4, static_cast<u32>(out.size() - 8));
  return f;
}

std::vector<AviChunkSpec> AviChunks(size_t count, size_t videoBytes, size_t audioBytes, size_t keyEvery) {
  std::vector<AviChunkSpec> chunks;
  for (size_t i = 0; i < count; ++i) {
    AviChunkSpec v;
    v.id = "00dc";
    // Testing for 0 first avoids a modulus by zero and means no key frames at all; with 5, frames
    // 0, 5 and 10 are keys.
    v.key = keyEvery != 0 && i % keyEvery == 0;
    v.data.resize(videoBytes);
    for (size_t k = 0; k < videoBytes; ++k) v.data[k] = static_cast<u8>(i * 7 + k * 13 + 1);
    chunks.push_back(v);
    if (audioBytes != 0) {
      AviChunkSpec a;
      a.id = "01wb";
      a.data.assign(audioBytes, static_cast<u8>(0x80 + i));
      chunks.push_back(a);
    }
  }
  return chunks;
}

}  // namespace jqtest
