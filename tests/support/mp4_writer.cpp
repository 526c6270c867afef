/*
 * Assembles MP4 files in memory and writes them to disk. Boxes are built from the inside out,
 * because a box starts with its size and so needs its finished body. BuildMp4 lays the samples out
 * in one media buffer, works out where that buffer will sit in the file, and then builds the moov
 * box with the chunk offsets moved there. An optional hole before the media is counted in the
 * offsets but is not in the bytes; WriteMp4 opens it on disk.
 */
#include "tests/support/mp4_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace jqtest {
namespace {

using Bytes = std::vector<u8>;

// Keeps the low byte only, so the wider writers can pass shifted values without masking. They
// write the high byte first: Put32 of 0x200 gives 00 00 02 00.
void Put8(Bytes* o, u32 v) { o->push_back(static_cast<u8>(v)); }
void Put16(Bytes* o, u32 v) {
  Put8(o, v >> 8);
  Put8(o, v);
}
void Put32(Bytes* o, u32 v) {
  Put16(o, v >> 16);
  Put16(o, v);
}
void Put64(Bytes* o, u64 v) {
  Put32(o, static_cast<u32>(v >> 32));
  Put32(o, static_cast<u32>(v));
}
void PutTag(Bytes* o, const std::string& t) {
  // Shorter names are padded with spaces and longer ones cut, so a tag takes 4 bytes whatever the
  // spec holds.
  for (size_t i = 0; i < 4; ++i) o->push_back(i < t.size() ? static_cast<u8>(t[i]) : ' ');
}
void PutZeros(Bytes* o, size_t n) { o->insert(o->end(), n, 0); }
void Append(Bytes* o, const Bytes& b) { o->insert(o->end(), b.begin(), b.end()); }

Bytes Box(const std::string& type, const Bytes& body) {
  Bytes b;
  // The size counts its own 4 bytes and the tag's 4, so an empty body gives 8.
  Put32(&b, static_cast<u32>(body.size() + 8));
  PutTag(&b, type);
  Append(&b, body);
  return b;
}
// A full box: version and flags, then the body.
Bytes FullBox(const std::string& type, u8 version, const Bytes& body) {
  Bytes b;
  Put8(&b, version);
  PutZeros(&b, 3);
  Append(&b, body);
  return Box(type, b);
}

// ISO/IEC 14496-1 descriptors with one-byte sizes.
Bytes Descriptor(u8 tag, const Bytes& body) {
  Bytes b;
  Put8(&b, tag);
  // One size byte reaches 127, as the high bit would announce another. The outermost descriptor in
  // Esds has a body of 23 bytes plus dsi, so dsi may have up to 104 bytes.
  Put8(&b, static_cast<u32>(body.size()));
  Append(&b, body);
  return b;
}

Bytes Esds(u8 objectType, u8 streamType, const Bytes& dsi) {
  Bytes config;
  Put8(&config, objectType);
  // The stream type sits above two low bits, of which the lowest is set: type 4 gives 0x11 and
  // type 5 gives 0x15.
  Put8(&config, static_cast<u32>(streamType) << 2 | 1);
  PutZeros(&config, 3);  // bufferSizeDB
  Put32(&config, 128000);
  Put32(&config, 128000);
  Append(&config, Descriptor(5, dsi));
  Bytes es;
  Put16(&es, 1);  // ES_ID
  Put8(&es, 0);   // flags
  Append(&es, Descriptor(4, config));
  Append(&es, Descriptor(6, {2}));
  return FullBox("esds", 0, Descriptor(3, es));
}

Bytes AvcC(const Mp4TrackSpec& t) {
  Bytes b;
  Put8(&b, 1);
  // The profile byte comes from the second byte of the first SPS; without a usable SPS it is 66.
  Put8(&b, t.sps.empty() || t.sps[0].size() < 2 ? 66 : t.sps[0][1]);
  Put8(&b, 0);
  Put8(&b, 30);
  // Says that NAL lengths take 4 bytes, which has to match the prefix AvccSamples writes.
  Put8(&b, 0xFF);  // lengthSizeMinusOne 3
  Put8(&b, 0xE0 | static_cast<u32>(t.sps.size()));
  for (const Bytes& s : t.sps) {
    Put16(&b, static_cast<u32>(s.size()));
    Append(&b, s);
  }
  Put8(&b, static_cast<u32>(t.pps.size()));
  for (const Bytes& p : t.pps) {
    Put16(&b, static_cast<u32>(p.size()));
    Append(&b, p);
  }
  return Box("avcC", b);
}

Bytes SampleEntry(const Mp4TrackSpec& t) {
  Bytes e;
  PutZeros(&e, 6);
  Put16(&e, 1);  // data_reference_index
  if (t.video) {
    PutZeros(&e, 16);
    Put16(&e, t.width);
    Put16(&e, t.height);
    Put32(&e, 0x00480000);
    Put32(&e, 0x00480000);
    Put32(&e, 0);
    Put16(&e, 1);
    PutZeros(&e, 32);
    Put16(&e, 0x18);
    Put16(&e, 0xFFFF);
    if (t.format == "avc1" || t.format == "avc2") Append(&e, AvcC(t));
    if (t.format == "mp4v") Append(&e, Esds(0x20, 4, t.decoderSpecificInfo));
  } else {
    PutZeros(&e, 8);
    Put16(&e, t.channels);
    Put16(&e, t.sampleBits);
    Put16(&e, 0);
    Put16(&e, 0);
    // The rate is 16.16 fixed point, so whole rates up to 65535 fit.
    Put32(&e, static_cast<u32>(t.sampleRate) << 16);
    if (t.format == "mp4a") Append(&e, Esds(0x40, 5, t.decoderSpecificInfo));
  }
  return Box(t.format, e);
}

size_t ChunkCount(const Mp4TrackSpec& t) {
  const size_t spc = std::max<u32>(t.samplesPerChunk, 1);
  // Rounds up, so 5 samples with 2 per chunk make 3 chunks. A samplesPerChunk of 0 counts as 1,
  // and BuildMp4 clamps it the same way to stay in step.
  return (t.samples.size() + spc - 1) / spc;
}

Bytes SampleTable(const Mp4TrackSpec& t, const std::vector<u64>& chunkOffsets, bool co64) {
  Bytes stbl;
  Bytes stsd;
  Put32(&stsd, 1);
  Append(&stsd, SampleEntry(t));
  Append(&stbl, FullBox("stsd", 0, stsd));
  Bytes stts;
  std::vector<std::pair<u32, u32>> tts = t.timeToSample;
  // Without a table from the spec, one entry gives every sample the same delta.
  if (tts.empty()) tts.push_back({static_cast<u32>(t.samples.size()), t.sampleDelta});
  Put32(&stts, static_cast<u32>(tts.size()));
  for (const auto& e : tts) {
    Put32(&stts, e.first);
    Put32(&stts, e.second);
  }
  Append(&stbl, FullBox("stts", 0, stts));
  // An unset list leaves the box out, which in MP4 means that every sample is a sync sample. A
  // list that is set but empty writes a box with no entries, which means that none is.
  if (t.syncSamples.has_value()) {
    Bytes stss;
    Put32(&stss, static_cast<u32>(t.syncSamples->size()));
    for (u32 s : *t.syncSamples) Put32(&stss, s);
    Append(&stbl, FullBox("stss", 0, stss));
  }
  Bytes stsc;
  std::vector<std::pair<u32, u32>> stc = t.sampleToChunk;
  // The default is one run from chunk 1 on. A table from the spec is written as given and does not
  // alter the media layout, which follows samplesPerChunk.
  if (stc.empty()) stc.push_back({1, std::max<u32>(t.samplesPerChunk, 1)});
  Put32(&stsc, static_cast<u32>(stc.size()));
  for (const auto& e : stc) {
    Put32(&stsc, e.first);
    Put32(&stsc, e.second);
    Put32(&stsc, 1);
  }
  Append(&stbl, FullBox("stsc", 0, stsc));
  Bytes stsz;
  Put32(&stsz, t.constantSampleSize);
  Put32(&stsz, static_cast<u32>(t.samples.size()));
  // With a constant size the per-sample list is left out and only the count remains.
  if (t.constantSampleSize == 0) {
    for (const Bytes& s : t.samples) Put32(&stsz, static_cast<u32>(s.size()));
  }
  Append(&stbl, FullBox("stsz", 0, stsz));
  Bytes stco;
  Put32(&stco, static_cast<u32>(chunkOffsets.size()));
  // The entry width depends on co64 alone, never on the value, so the table's size is known before
  // the offsets are. The 32-bit form drops the high half of an offset.
  for (u64 o : chunkOffsets) co64 ? Put64(&stco, o) : Put32(&stco, static_cast<u32>(o));
  Append(&stbl, FullBox(co64 ? "co64" : "stco", 0, stco));
  return Box("stbl", stbl);
}

Bytes Track(const Mp4TrackSpec& t, u32 id, const std::vector<u64>& chunkOffsets, bool co64) {
  Bytes tkhd;
  PutZeros(&tkhd, 8);
  Put32(&tkhd, id);
  PutZeros(&tkhd, 4 + 4 + 8 + 2 + 2 + 2 + 2);
  for (u32 m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) Put32(&tkhd, m);
  Put32(&tkhd, static_cast<u32>(t.width) << 16);
  Put32(&tkhd, static_cast<u32>(t.height) << 16);
  Bytes mdhd;
  PutZeros(&mdhd, 8);
  Put32(&mdhd, t.timeScale);
  Put32(&mdhd, static_cast<u32>(t.samples.size()) * t.sampleDelta);
  // Three letters of 5 bits, each counted from 0x60: 21 << 10 | 14 << 5 | 4.
  Put16(&mdhd, 0x55C4);  // "und"
  Put16(&mdhd, 0);
  Bytes hdlr;
  Put32(&hdlr, 0);
  // A handler in the spec replaces the default, so a track can claim a type other than its sample
  // entry's.
  PutTag(&hdlr, t.handler.empty() ? (t.video ? "vide" : "soun") : t.handler);
  PutZeros(&hdlr, 12 + 1);
  Bytes minf;
  if (t.video) {
    Append(&minf, FullBox("vmhd", 0, Bytes(8, 0)));
  } else {
    Append(&minf, FullBox("smhd", 0, Bytes(4, 0)));
  }
  Bytes dref;
  Put32(&dref, 1);
  Append(&dref, FullBox("url ", 0, {}));
  Append(&minf, Box("dinf", FullBox("dref", 0, dref)));
  Append(&minf, SampleTable(t, chunkOffsets, co64));
  Bytes mdia = FullBox("mdhd", 0, mdhd);
  Append(&mdia, FullBox("hdlr", 0, hdlr));
  Append(&mdia, Box("minf", minf));
  Bytes trak = FullBox("tkhd", 0, tkhd);
  Append(&trak, Box("mdia", mdia));
  return Box("trak", trak);
}

Bytes Movie(const Mp4FileSpec& spec, const std::vector<std::vector<u64>>& chunkOffsets) {
  Bytes mvhd;
  PutZeros(&mvhd, 8);
  Put32(&mvhd, 1000);
  Put32(&mvhd, 0);
  Put32(&mvhd, 0x10000);
  Put16(&mvhd, 0x100);
  PutZeros(&mvhd, 10);
  for (u32 m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) Put32(&mvhd, m);
  PutZeros(&mvhd, 24);
  // Track ids run from 1 in spec order, so two tracks give a next id of 3 unless the spec sets its
  // own.
  Put32(&mvhd, spec.nextTrackId.value_or(static_cast<u32>(spec.tracks.size() + 1)));
  Bytes moov = FullBox("mvhd", 0, mvhd);
  for (size_t k = 0; k < spec.tracks.size(); ++k) {
    Append(&moov, Track(spec.tracks[k], static_cast<u32>(k + 1), chunkOffsets[k], spec.co64));
  }
  return Box("moov", moov);
}

// The first box of type inside [from, to) of bytes: the code's position less 4.
bool FindBox(const Bytes& bytes, size_t from, size_t to, const std::string& type, u64* at) {
  // Looks at every byte position instead of walking the boxes, which finds nested boxes without
  // knowing their parents. Starting at from + 4 leaves room for the size field before the tag.
  for (size_t p = from + 4; p + 4 <= to; ++p) {
    if (std::memcmp(&bytes[p], type.data(), 4) == 0) {
      *at = p - 4;
      return true;
    }
  }
  return false;
}

u32 Be32(const Bytes& b, u64 at) {
  return static_cast<u32>(b[at]) << 24 | static_cast<u32>(b[at + 1]) << 16 |
         static_cast<u32>(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

void SetBe32(std::vector<u8>* bytes, u64 offset, u32 value) {
  // Overwrites in place, so all 4 bytes from offset have to exist already.
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<u8>(value >> (24 - 8 * i));
}

Mp4File BuildMp4(const Mp4FileSpec& spec) {
  Mp4File out;
  Bytes ftyp;
  PutTag(&ftyp, "isom");
  Put32(&ftyp, 0x200);
  for (const char* b : {"isom", "iso2", "avc1", "mp41"}) PutTag(&ftyp, b);
  Bytes file = Box("ftyp", ftyp);

  // Chunks of every track, alternating, each chunk's samples one after the other.
  Bytes media;
  // Offsets are kept relative to the media buffer because its place in the file depends on the
  // size of the moov box, which is not built yet.
  std::vector<std::vector<u64>> chunkAt(spec.tracks.size());   // within media
  std::vector<std::vector<u64>> sampleAt(spec.tracks.size());  // within media
  size_t chunks = 0;
  for (const Mp4TrackSpec& t : spec.tracks) chunks = std::max(chunks, ChunkCount(t));
  for (size_t c = 0; c < chunks; ++c) {
    for (size_t k = 0; k < spec.tracks.size(); ++k) {
      const Mp4TrackSpec& t = spec.tracks[k];
      const size_t spc = std::max<u32>(t.samplesPerChunk, 1);
      // A track that has run out of chunks is skipped while the others go on: 3 chunks against 1
      // are laid out A0 B0 A1 A2.
      if (c >= ChunkCount(t)) continue;
      chunkAt[k].push_back(media.size());
      for (size_t s = c * spc; s < std::min(t.samples.size(), (c + 1) * spc); ++s) {
        sampleAt[k].push_back(media.size());
        Append(&media, t.samples[s]);
      }
    }
  }
  // The large form puts 1 in the 32-bit size and adds a 64-bit size after the tag, hence 8 more
  // bytes.
  const u64 mdatHeader = spec.largeMdat ? 16 : 8;
  const u64 mdatSize = mdatHeader + spec.holeBytes + media.size();
  // Besides returning the box, each call appends one list per track to out.sampleOffsets, moved to
  // mediaAt.
  const auto movie = [&](u64 mediaAt) {
    std::vector<std::vector<u64>> offsets = chunkAt;
    for (auto& track : offsets) {
      for (u64& o : track) o += mediaAt;
    }
    for (size_t k = 0; k < sampleAt.size(); ++k) {
      out.sampleOffsets.push_back({});
      for (u64 o : sampleAt[k]) out.sampleOffsets.back().push_back(o + mediaAt);
    }
    return Movie(spec, offsets);
  };
  const size_t wide = spec.wideBox ? 8 : 0;
  Bytes moov;
  u64 mdatAt = 0;
  if (spec.moovFirst) {
    const size_t moovBytes = movie(0).size();  // the offsets do not change its size
    // Drops the lists the sizing call just added; otherwise each track would appear twice, first
    // with offsets based on 0.
    out.sampleOffsets.clear();
    out.moovAt = file.size();
    mdatAt = file.size() + moovBytes + wide;
    // The media starts behind the mdat header and the hole, so both are added to the box's own
    // offset.
    moov = movie(mdatAt + mdatHeader + spec.holeBytes);
  } else {
    mdatAt = file.size() + wide;
    moov = movie(mdatAt + mdatHeader + spec.holeBytes);
    out.moovAt = mdatAt + mdatSize;
  }
  out.mdatAt = mdatAt;
  Bytes mdat;
  if (spec.largeMdat) {
    Put32(&mdat, 1);
    PutTag(&mdat, "mdat");
    Put64(&mdat, mdatSize);
  } else {
    Put32(&mdat, static_cast<u32>(mdatSize));
    PutTag(&mdat, "mdat");
  }
  if (spec.moovFirst) Append(&file, moov);
  if (spec.wideBox) Append(&file, Box("wide", {}));
  Append(&file, mdat);
  // In bytes the media follows the header directly; in the written file the hole opens at this
  // offset and pushes the media back by holeBytes.
  out.holeAt = file.size();
  out.holeBytes = spec.holeBytes;
  Append(&file, media);
  if (!spec.moovFirst) Append(&file, moov);

  // Where the boxes went, for tests that damage them (offsets into bytes).
  const u64 moovIn = spec.moovFirst ? out.moovAt : out.moovAt - spec.holeBytes;
  out.boxes["moov"] = moovIn;
  out.boxes["mvhd"] = moovIn + 8;
  // mvhd is the first child of moov, so the first track starts where its size ends.
  u64 at = moovIn + 8 + Be32(file, moovIn + 8);
  for (size_t k = 0; k < spec.tracks.size(); ++k) {
    const std::string name = "trak" + std::to_string(k);
    out.boxes[name] = at;
    const u64 end = at + Be32(file, at);
    for (const char* type : {"tkhd", "mdia", "mdhd", "hdlr", "minf", "dinf", "stbl", "stsd", "avcC", "esds",
                             "stts", "stss", "stsc", "stsz", "stco", "co64"}) {
      u64 found = 0;
      // A box the track does not have gets no entry, such as stss without sync samples, so a
      // lookup has to allow for that.
      if (FindBox(file, at, end, type, &found)) out.boxes[name + "." + type] = found;
    }
    at = end;
  }
  out.bytes = std::move(file);
  return out;
}

std::string WriteMp4(const std::string& path, const Mp4File& file) {
  // The hole is left by seeking past it: a sparse file where the file system can.
  const size_t head = static_cast<size_t>(file.holeBytes != 0 ? file.holeAt : file.bytes.size());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return "";
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(head));
    out.seekp(static_cast<std::streamoff>(head + file.holeBytes));
    out.write(reinterpret_cast<const char*>(file.bytes.data() + head),
              static_cast<std::streamsize>(file.bytes.size() - head));
    // Flushing brings a late write error to light while it can still be returned. The scope then
    // closes the file before it is resized.
    if (!out.flush()) return "";
  }
  std::error_code ec;
  // Seeking alone does not lengthen a file, so a hole with nothing written behind it needs the
  // size set here.
  std::filesystem::resize_file(path, file.FileSize(), ec);
  return ec ? "" : path;
}

std::vector<std::vector<u8>> AvccSamples(size_t count, size_t payloadBytes, size_t keyEvery) {
  std::vector<Bytes> out;
  for (size_t k = 0; k < count; ++k) {
    Bytes s;
    // The length prefix counts the header byte too: a payload of 4 gives a length of 5 and a
    // sample of 9 bytes.
    Put32(&s, static_cast<u32>(payloadBytes + 1));
    // 0x65 carries NAL type 5, an IDR slice, and 0x41 type 1. keyEvery must not be 0, as it is the
    // divisor.
    Put8(&s, k % keyEvery == 0 ? 0x65 : 0x41);
    // The bytes depend on the sample number, so neighbours differ: sample 0 starts 1, 2, 3 and
    // sample 1 starts 8, 9, 10.
    for (size_t i = 0; i < payloadBytes; ++i) Put8(&s, static_cast<u32>(k * 7 + i + 1));
    out.push_back(std::move(s));
  }
  return out;
}

Mp4TrackSpec H264Track(size_t count, size_t payloadBytes, size_t keyEvery) {
  Mp4TrackSpec t;
  t.samples = AvccSamples(count, payloadBytes, keyEvery);
  t.sps = {{0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xB0, 0x4B, 0x10, 0x80}};
  t.pps = {{0x68, 0xCE, 0x3C, 0x80}};
  std::vector<u32> sync;
  // Uses the same step as AvccSamples, so the list names exactly its key samples. Sample numbers
  // count from 1: 5 samples with keyEvery 2 give 1, 3, 5.
  for (size_t k = 0; k < count; k += keyEvery) sync.push_back(static_cast<u32>(k + 1));
  t.syncSamples = sync;
  return t;
}

Mp4TrackSpec AacTrack(size_t count, size_t frameBytes) {
  Mp4TrackSpec t;
  t.video = false;
  t.format = "mp4a";
  t.timeScale = 44100;
  t.sampleDelta = 1024;
  t.decoderSpecificInfo = {0x12, 0x10};
  for (size_t k = 0; k < count; ++k) {
    Bytes s(frameBytes);
    // The start value moves by 3 per sample, 0x80 then 0x83, and wraps at 256, so a sample read
    // from its neighbour's offset shows up in a comparison.
    for (size_t i = 0; i < frameBytes; ++i) s[i] = static_cast<u8>(0x80 + k * 3 + i);
    t.samples.push_back(std::move(s));
  }
  return t;
}

}  // namespace jqtest
