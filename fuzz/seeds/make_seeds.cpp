// fuzz_seeds <dir>: writes small seed inputs made by the fixture writers into
// <dir>/fuzz_stream_input/ (a control byte, then the stream) and
// <dir>/fuzz_file_index/ (a layout byte, then the file's content), the heads
// of the committed elementary-stream samples into the directories of the
// header-parser targets, a few saved-index forms into <dir>/fuzz_set_index/, and
// AVI files into <dir>/fuzz_avi_stream/ and <dir>/fuzz_avi_file/, and the seeds of the
// other formats into their own targets' directories, among them
// program and transport streams (writer-made, and heads of the ffmpeg samples) into
// <dir>/fuzz_ps_stream/ and <dir>/fuzz_ts_stream/ (a control byte, then the stream),
// and MP4 files into
// <dir>/fuzz_mp4_file/ and their movie boxes into <dir>/fuzz_mp4_movie_box/.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/asf_writer.h"
#include "tests/support/avi_writer.h"
#include "tests/support/cgi_writer.h"
#include "tests/support/h264_sample.h"
#include "tests/support/hb_writer.h"
#include "tests/support/mp4_writer.h"
#include "tests/support/new_writer.h"
#include "tests/support/ps_writer.h"
#include "tests/support/raw_mpeg4_writer.h"
#include "tests/support/ts_writer.h"
#include "tests/support/wav_writer.h"
#include "tests/support/zrav_writer.h"
#include "tests/support/zrold_writer.h"
#include "tests/support/zrpt_writer.h"

namespace {

using jqtest::ZravDamage;
using jqtest::ZravFrameSpec;
using jqtest::ZravStreamBuilder;
using jqtest::ZravStreamOptions;

constexpr size_t kMaxSeedBytes = 64 * 1024;
// Bytes kept of each MPEG-4 picture in the ZRPT seeds.
constexpr size_t kShortPicture = 160;

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool WriteFile(const std::string& path, const std::vector<u8>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

ZravStreamOptions SmallOptions() {
  ZravStreamOptions o;
  o.gopLength = 4;
  o.keyFrameBytes = 600;
  o.deltaFrameBytes = 120;
  o.audioFrameBytes = 80;
  return o;
}

struct Seed {
  std::string name;
  std::vector<u8> bytes;
};

std::vector<Seed> ZravSeeds() {
  std::vector<Seed> seeds;
  {
    ZravStreamBuilder b(SmallOptions());
    b.AppendVideo(8);
    seeds.push_back({"zrav_gop", b.Take()});
  }
  {
    ZravStreamOptions o = SmallOptions();
    o.payloadChecksum = jqtest::kZravSumCrc32;
    ZravStreamBuilder b(o);
    b.AppendVideo(5);
    seeds.push_back({"zrav_crc", b.Take()});
  }
  const std::pair<const char*, ZravDamage> damages[] = {
      {"header_sum", ZravDamage::kHeaderChecksum},   {"payload_sum", ZravDamage::kPayloadChecksum},
      {"picture_sum", ZravDamage::kPictureChecksum}, {"picture_length", ZravDamage::kPictureLength},
      {"trailer_magic", ZravDamage::kTrailerMagic},  {"trailer_length", ZravDamage::kTrailerLength},
      {"zero_length", ZravDamage::kZeroLength},      {"short_length", ZravDamage::kShortLength},
      {"huge_length", ZravDamage::kHugeLength},      {"cut", ZravDamage::kCut},
  };
  for (const auto& [name, damage] : damages) {
    ZravStreamBuilder b(SmallOptions());
    b.AppendVideo(2);
    ZravFrameSpec bad;
    bad.kind = jqtest::kZravKindData;
    bad.subKind = jqtest::kZravSubKindPicture;
    bad.pictureMagic = "JPEG";
    bad.payload.assign(200, 0x3C);
    bad.payloadChecksum = jqtest::kZravSumWords;
    bad.damage = damage;
    b.Append(bad);
    b.AppendVideo(2);
    seeds.push_back({std::string("zrav_damage_") + name, b.Take()});
  }
  {
    ZravStreamBuilder b(SmallOptions());
    b.AppendVideo(2);
    b.AppendGarbage(300);
    b.AppendBytes(jqtest::BuildZravTrailer(48));
    b.SkipVideoSequence(2);
    b.AppendVideo(2);
    seeds.push_back({"zrav_garbage_gap_trailer", b.Take()});
  }
  {
    ZravStreamBuilder b(SmallOptions());
    for (const char* magic : {"JPEG", "BMP ", "TEXT"}) {
      ZravFrameSpec pic;
      pic.kind = jqtest::kZravKindData;
      pic.subKind = jqtest::kZravSubKindPicture;
      pic.pictureMagic = magic;
      pic.payload.assign(150, 0x42);
      b.Append(pic);
    }
    seeds.push_back({"zrav_pictures", b.Take()});
  }
  {
    ZravFrameSpec s;
    s.kind = jqtest::kZravKindData55;
    s.exts = {jqtest::ZravExtSize80(1, 704, 576),
              jqtest::ZravExtVideo81(8, 25),
              jqtest::ZravExtSize82(2, 1920, 1080),
              jqtest::ZravExtAudio83(2, 10, 4),
              jqtest::ZravExt84(1, 2, 3),
              jqtest::ZravExt85(4, 5, 6),
              jqtest::ZravExt89(1),
              jqtest::ZravExt92(7, 8),
              jqtest::ZravExt93(1, 2, 3, 4),
              jqtest::ZravExt94(5, 6),
              jqtest::ZravExt95(2, 99),
              jqtest::ZravExt96(7, 8)};
    s.payload.assign(40, 0x10);
    s.payloadChecksum = jqtest::kZravSumXor;
    ZravStreamBuilder b(SmallOptions());
    b.Append(s);
    b.AppendVideo(1);
    seeds.push_back({"zrav_extensions", b.Take()});
  }
  return seeds;
}

// Filler pictures, a key frame every third, small so that the seeds fuzz fast.
std::function<jqtest::SampleFrame(u32)> FillerPictures(size_t keyBytes, size_t otherBytes) {
  return [keyBytes, otherBytes](u32 index) {
    jqtest::SampleFrame f;
    f.key = index % 3 == 0;
    f.bytes = jqtest::CodeFreeFiller(f.key ? keyBytes : otherBytes, index + 1);
    return f;
  };
}

// ZRPT and New recordings, intact and with each damage their writers make.
std::vector<Seed> StartCodeSeeds() {
  std::vector<Seed> seeds;
  const std::pair<const char*, jqtest::ZrptDamage> zrpt[] = {{"intact", jqtest::ZrptDamage::kNone},
                                                             {"huge_length", jqtest::ZrptDamage::kHugeLength},
                                                             {"long_length", jqtest::ZrptDamage::kLongLength},
                                                             {"cut", jqtest::ZrptDamage::kCut}};
  for (const auto& [name, damage] : zrpt) {
    jqtest::ZrptStreamOptions o;
    o.audio.frameBytes = 40;
    // The sample's pictures cut short: the headers stay, and small inputs fuzz faster.
    o.videoPayload = [](u32 index) {
      const std::vector<jqtest::SampleFrame>& v = jqtest::Mpeg4Sample352x288();
      jqtest::SampleFrame f = v.empty() ? jqtest::SampleFrame{} : v[index % v.size()];
      if (f.bytes.size() > kShortPicture) f.bytes.resize(kShortPicture);
      return f;
    };
    jqtest::ZrptStreamBuilder b(o);
    b.AppendVideo(2);
    b.DamageNextVideo(damage);
    b.AppendVideo(3);
    seeds.push_back({std::string("zrpt_") + name, b.Take()});
  }
  const std::pair<const char*, jqtest::NewDamage> news[] = {{"intact", jqtest::NewDamage::kNone},
                                                            {"huge_length", jqtest::NewDamage::kHugeLength},
                                                            {"long_length", jqtest::NewDamage::kLongLength},
                                                            {"cut", jqtest::NewDamage::kCut}};
  for (const auto& [name, damage] : news) {
    jqtest::NewStreamOptions o;
    o.audio.frameBytes = 40;
    o.dataEvery = 2;
    o.keyFrameBytes = 300;
    o.videoPayload = FillerPictures(200, 60);
    jqtest::NewStreamBuilder b(o);
    b.AppendVideo(2);
    b.DamageNextVideo(damage);
    b.AppendVideo(4);
    b.AppendData(4, {});
    seeds.push_back({std::string("new_") + name, b.Take()});
  }
  return seeds;
}

// HB, ZROld and CGI streams, intact and damaged, each named after its target's format.
std::vector<Seed> DeviceTwoSeeds() {
  std::vector<Seed> seeds;
  {
    jqtest::HbStreamOptions o;
    o.audioEvery = 2;
    o.audioBytes = 30;
    jqtest::HbStreamBuilder b(o);
    b.AppendUnits(4);
    seeds.push_back({"hb_intact", b.Take()});
    b.AppendUnits(2);
    b.SkipBlockNumbers(1);
    b.AppendUnits(2);
    b.AppendBytes(jqtest::CodeFreeFiller(20, 3));
    b.SetPicture(704, 576);
    b.AppendUnits(2);
    seeds.push_back({"hb_gap_garbage_format", b.Take()});
  }
  for (size_t header : {size_t{8}, size_t{16}}) {
    jqtest::ZroldStreamOptions o;
    o.headerSize = header;
    o.frameBytes = 30;
    jqtest::ZroldStreamBuilder b(o);
    b.AppendFrames(3);
    b.DamageNext(jqtest::ZroldDamage::kLongLength);
    b.AppendFrames(3);
    seeds.push_back({"zrold_" + std::to_string(header), b.Take()});
  }
  {
    jqtest::ZroldStreamOptions o;
    o.frameBytes = 30;
    jqtest::ZroldStreamBuilder b(o);
    b.AppendFrames(3);
    jqtest::NewStreamOptions n;
    n.audio.frameBytes = 30;
    n.videoPayload = FillerPictures(120, 40);
    jqtest::NewStreamBuilder nb(n);
    nb.AppendVideo(4);
    b.AppendStream(nb.Bytes(), nb.Frames());
    seeds.push_back({"zrold_new", b.Take()});
  }
  const std::pair<const char*, jqtest::CgiDamage> cgi[] = {{"intact", jqtest::CgiDamage::kNone},
                                                           {"zero_length", jqtest::CgiDamage::kZeroLength},
                                                           {"huge_length", jqtest::CgiDamage::kHugeLength},
                                                           {"long_length", jqtest::CgiDamage::kLongLength},
                                                           {"cut", jqtest::CgiDamage::kCut}};
  for (const auto& [name, damage] : cgi) {
    jqtest::CgiStreamOptions o;
    o.videoPayload = FillerPictures(120, 40);
    o.audioPayload = [](u32 index) { return jqtest::CodeFreeFiller(30, index + 7); };
    jqtest::CgiStreamBuilder b(o);
    b.AppendVideo(2);
    b.DamageNextVideo(damage);
    b.AppendVideo(2);
    b.SkipVideoSequence(2);
    b.AppendVideo(1);
    seeds.push_back({std::string("cgi_") + name, b.Take()});
  }
  return seeds;
}

// Whole AVI files from the AVI writer: indexed with relative and absolute offsets,
// without the index flag, with 'JUNK' and odd-sized chunks, and with H.264 pictures.
std::vector<Seed> AviSeeds() {
  std::vector<Seed> seeds;
  jqtest::AviFileSpec options;
  options.chunks = jqtest::AviChunks(6, 61, 24, 3);
  seeds.push_back({"avi_indexed", jqtest::BuildAvi(options).bytes});
  options.absoluteOffsets = true;
  seeds.push_back({"avi_absolute", jqtest::BuildAvi(options).bytes});
  options.absoluteOffsets = false;
  options.indexFlag = false;
  options.junkBeforeMovi = 30;
  options.chunks.insert(options.chunks.begin() + 3,
                     jqtest::AviChunkSpec{"JUNK", std::vector<u8>(17, 0), true, false});
  seeds.push_back({"avi_walked_junk", jqtest::BuildAvi(options).bytes});
  jqtest::AviFileSpec h264;
  h264.audio->handler = jqtest::AviFourCC("G711");
  for (size_t i = 0; i < 4; ++i) {
    const jqtest::SampleFrame& f = jqtest::SampleVideoFrames().at(i);
    h264.chunks.push_back({"00dc", f.bytes, f.key, true});
    h264.chunks.push_back({"01wb", jqtest::SampleAudioFrames().at(i).bytes, true, true});
  }
  seeds.push_back({"avi_h264_g711", jqtest::BuildAvi(h264).bytes});
  return seeds;
}

// MP4 files from the MP4 writer in the layouts it knows, and the committed ffmpeg samples.
std::vector<Seed> Mp4Seeds() {
  std::vector<Seed> seeds;
  jqtest::Mp4FileSpec options;
  options.tracks = {jqtest::H264Track(8, 40, 4), jqtest::AacTrack(6, 21)};
  options.tracks[0].samplesPerChunk = 2;
  seeds.push_back({"mp4_interleaved", jqtest::BuildMp4(options).bytes});
  options.moovFirst = true;
  options.wideBox = true;
  options.co64 = true;
  seeds.push_back({"mp4_moov_first_co64", jqtest::BuildMp4(options).bytes});
  jqtest::Mp4FileSpec mpeg4;
  mpeg4.tracks = {jqtest::H264Track(4, 16, 2)};
  mpeg4.tracks[0].format = "mp4v";
  mpeg4.tracks[0].decoderSpecificInfo = {0, 0, 1, 0xB0, 1};
  mpeg4.tracks[0].syncSamples.reset();
  seeds.push_back({"mp4_mpeg4_no_stss", jqtest::BuildMp4(mpeg4).bytes});
  for (const char* name : {"h264_aac", "mpeg4_aac"}) {
    try {
      seeds.push_back({std::string("mp4_sample_") + name,
                       jqtest::ReadWholeFile(jqtest::TestDataPath(std::string("mp4/") + name + ".mp4"))});
    } catch (const std::exception&) {
      continue;  // a sample that is not there only means one seed less
    }
  }
  return seeds;
}

// The movie box of an MP4 file after its header, or nothing when it has none.
std::vector<u8> MovieBoxBody(const std::vector<u8>& file) {
  for (size_t p = 4; p + 4 <= file.size(); ++p) {
    if (file[p] == 'm' && file[p + 1] == 'o' && file[p + 2] == 'o' && file[p + 3] == 'v') {
      const size_t size = static_cast<size_t>(file[p - 4]) << 24 | static_cast<size_t>(file[p - 3]) << 16 |
                          static_cast<size_t>(file[p - 2]) << 8 | file[p - 1];
      if (size >= 8 && size <= file.size() - (p - 4)) {
        return std::vector<u8>(file.begin() + static_cast<std::ptrdiff_t>(p + 4),
                               file.begin() + static_cast<std::ptrdiff_t>(p - 4 + size));
      }
    }
  }
  return {};
}

}  // namespace

// ASF files of the writer: packed media objects, an H.264 parameter-set unit, single
// payloads, a compressed payload, and the seeds of the header and packet targets.
struct AsfSeeds {
  std::vector<Seed> files;
  std::vector<Seed> headers;  // the Header Object alone
  std::vector<Seed> packets;  // the packet size (2 bytes), then one packet
};

AsfSeeds MakeAsfSeeds() {
  AsfSeeds out;
  auto add = [&](const std::string& name, const jqtest::AsfFileSpec& options) {
    const jqtest::AsfFile f = jqtest::BuildAsf(options);
    out.files.push_back({name, f.bytes});
    out.headers.push_back({name, std::vector<u8>(f.bytes.begin(), f.bytes.begin() + f.dataObjectAt)});
    for (size_t i = 0; i < f.packetOffsets.size() && i < 2; ++i) {
      std::vector<u8> p = {static_cast<u8>(options.packetSize), static_cast<u8>(options.packetSize >> 8)};
      const u64 end = i + 1 < f.packetOffsets.size() ? f.packetOffsets[i + 1] : f.bytes.size();
      p.insert(p.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.packetOffsets[i]),
               f.bytes.begin() + static_cast<std::ptrdiff_t>(end));
      out.packets.push_back({name + "_" + std::to_string(i), p});
    }
  };
  std::vector<u8> unit = {0, 0, 0, 1, 0x67};
  unit.resize(40, 0x42);
  std::vector<u8> idr = {0, 0, 1, 0x65};
  idr.resize(900, 0x11);
  std::vector<u8> p = {0, 0, 1, 0x41};
  p.resize(150, 0x22);
  jqtest::AsfFileSpec packed;
  packed.packetSize = 1024;
  packed.packets = jqtest::AsfPackObjects(
      {{1, true, unit}, {1, true, idr}, {2, false, std::vector<u8>(200, 3)}, {1, false, p}, {1, false, p}},
      1024);
  add("asf_packed", packed);
  jqtest::AsfFileSpec single;
  single.packetSize = 600;
  for (u32 i = 0; i < 3; ++i) {
    jqtest::AsfPacketSpec s;
    s.multiple = false;
    s.paddingType = 1;
    jqtest::AsfPayloadSpec payload;
    payload.stream = i == 1 ? 2 : 1;
    payload.key = i == 0;
    payload.object = i;
    payload.data.assign(500, static_cast<u8>(i));
    s.payloads = {payload};
    single.packets.push_back(s);
  }
  single.audio->formatTag = 7;
  std::copy_n("MP4S", 5, single.video->compression);
  add("asf_single", single);
  jqtest::AsfFileSpec compressed = packed;
  compressed.packets[1].payloads.back().compressed = true;
  add("asf_compressed", compressed);
  // A real file of ffmpeg's, with its error correction data, padding and split media objects.
  out.files.push_back(
      {"asf_ffmpeg_mp4s_wmav2", jqtest::ReadWholeFile(jqtest::TestDataPath("asf/mp4s_wmav2.asf"))});
  return out;
}

// Raw MPEG-4 with both audio headers, damaged audio and garbage; WAVs of chosen fields.
std::vector<Seed> RawMpeg4Seeds() {
  std::vector<Seed> seeds;
  for (size_t header : {jqtest::kRawMpeg4AudioHeader, jqtest::kRawMpeg4AudioHeaderEx}) {
    jqtest::RawMpeg4Builder b(header);
    b.AppendGarbage(20);
    b.AppendSample("mpeg4_176x144_15", 40);
    b.AppendAudio(7, 12, std::vector<u8>(30, 0x55), 20);
    b.AppendGarbage(30);
    b.AppendVideo(jqtest::HandMadeVop(jqtest::VopType::kB, 60));
    seeds.push_back(
        {header == jqtest::kRawMpeg4AudioHeader ? "raw_mpeg4_audio8" : "raw_mpeg4_audio16", b.Take()});
  }
  return seeds;
}

std::vector<Seed> WavSeeds() {
  std::vector<Seed> seeds;
  jqtest::WavSpec pcm;
  pcm.sampleBytes = 9000;
  pcm.after = jqtest::WavChunk("LIST", std::vector<u8>(40, 0x41));
  seeds.push_back({"wav_pcm", jqtest::BuildWav(pcm).bytes});
  jqtest::WavSpec ima;
  ima.formatTag = jqtest::kWavImaAdpcm;
  ima.blockAlign = 256;
  ima.bitsPerSample = 4;
  ima.chunksBeforeData = jqtest::WavChunk("fact", {1, 0, 0, 0});
  ima.sampleBytes = 1500;
  seeds.push_back({"wav_ima", jqtest::BuildWav(ima).bytes});
  jqtest::WavSpec unfinished;
  unfinished.blockAlign = 0x8000;
  unfinished.formatTag = jqtest::kWavImaAdpcm;
  unfinished.dataSizeField = 0xFFFFFFF0;
  unfinished.sampleBytes = 5000;
  seeds.push_back({"wav_unfinished", jqtest::BuildWav(unfinished).bytes});
  return seeds;
}

// The first bytes of each committed sample of a codec: whole headers and the first pictures.
struct SampleSeeds {
  const char* target;
  const char* folder;
  std::vector<const char*> files;
  size_t bytes;
};

const std::vector<SampleSeeds>& ElementarySeeds() {
  static const std::vector<SampleSeeds> seeds = {
      {"fuzz_h264_stream_info",
       "h264",
       {"baseline_352x288_25fps.h264", "high_1280x720_fake_interlaced.h264", "high_1920x1080_cqm.h264",
        "high_720x576_mbaff_tff.h264", "main_1280x720_cabac_30000_1001.h264",
        "main_642x362_cavlc_novui.h264"},
       4096},
      {"fuzz_mpeg4_stream_info",
       "mpeg4",
       {"mpeg4_176x144_15.m4v", "mpeg4_352x288_25.m4v", "mpeg4_640x480_30000-1001.m4v", "xvid_176x144_15.m4v",
        "xvid_640x480_30000-1001.m4v"},
       2048},
      // No SVAC encoder is at hand; start-code structured H.264 heads serve as a start.
      {"fuzz_svac_stream_info",
       "h264",
       {"baseline_352x288_25fps.h264", "main_642x362_cavlc_novui.h264"},
       512},
  };
  return seeds;
}

int WriteElementarySeeds(const std::string& root) {
  int written = 0;
  for (const SampleSeeds& s : ElementarySeeds()) {
    const std::string dir = root + "/" + s.target;
    if (!MakeDir(dir)) return -1;
    for (const char* name : s.files) {
      std::vector<u8> bytes;
      try {
        bytes = jqtest::ReadWholeFile(jqtest::TestDataPath(std::string(s.folder) + "/" + name));
      } catch (const std::exception&) {
        continue;  // a sample that is not there only means one seed less
      }
      if (bytes.size() > s.bytes) bytes.resize(s.bytes);
      if (!WriteFile(dir + "/" + name, bytes)) return -1;
      ++written;
    }
  }
  return written;
}

// The saved-index target's forms (byte 0, then patches of 3 bytes: position LE u16,
// value): the genuine index played and exported, and one patched, cut and played
// backward after a seek.
int WriteSetIndexSeeds(const std::string& root) {
  const std::string dir = root + "/fuzz_set_index";
  if (!MakeDir(dir)) return -1;
  const Seed seeds[] = {
      {"genuine_export", {0x08}},
      {"patched_backward_seek_cut",
       {0x0E, 0x10, 0x00, 0x55, 0x3C, 0x00, 0x07, 0x28, 0x00, 0x01, 0x00, 0x81, 0x00}},
  };
  for (const Seed& s : seeds) {
    if (!WriteFile(dir + "/" + s.name, s.bytes)) return -1;
  }
  return static_cast<int>(std::size(seeds));
}

bool WritePrefixed(const std::string& dir, const Seed& seed, u8 first);

// Writer options for a program or transport stream of the first pictures and audio blocks of the samples.
template <class Spec>
Spec SampleStreamSpec() {
  constexpr size_t kPictures = 6;
  Spec options;
  for (size_t i = 0; i < kPictures; ++i) {
    options.pictures.push_back(jqtest::SampleVideoFrames().at(i).bytes);
    options.audio.push_back(jqtest::SampleAudioFrames().at(i).bytes);
  }
  return options;
}

std::vector<Seed> ProgramStreamSeeds() {
  jqtest::PsStreamSpec options = SampleStreamSpec<jqtest::PsStreamSpec>();
  std::vector<Seed> seeds = {{"ps_h264_g711_map", jqtest::WriteProgramStream(options)}};
  options.pesBytes = 100;
  seeds.push_back({"ps_pictures_over_several_pes", jqtest::WriteProgramStream(options)});
  options.map.reset();
  seeds.push_back({"ps_without_map", jqtest::WriteProgramStream(options)});
  return seeds;
}

std::vector<Seed> TransportStreamSeeds() {
  std::vector<Seed> seeds = {
      {"ts_h264_aac", jqtest::WriteTransportStream(SampleStreamSpec<jqtest::TsStreamSpec>())}};
  std::vector<u8> stray = seeds[0].bytes;
  stray.insert(stray.begin() + 3 * 188, 0x00);
  seeds.push_back({"ts_stray_byte", stray});
  return seeds;
}

// Writer-made streams and the heads of the committed samples, for the target of each parser.
int WriteMpegSeeds(const std::string& root) {
  struct Target {
    const char* dir;
    std::vector<Seed> seeds;
    std::vector<const char*> samples;
  };
  const Target targets[] = {
      {"fuzz_ps_stream", ProgramStreamSeeds(), {"ps/h264_mp2.vob", "ps/mpeg4_mp2.mpg"}},
      {"fuzz_ts_stream", TransportStreamSeeds(), {"ts/h264_aac.ts", "ts/h264_mp2.ts", "ts/mpeg4.ts"}},
  };
  const u8 controls[] = {0x06, 0x0B};  // 4096-byte blocks; varying blocks
  constexpr size_t kSampleHead = 24 * 1024;
  int written = 0;
  for (const Target& t : targets) {
    const std::string dir = root + "/" + t.dir;
    if (!MakeDir(dir)) return -1;
    std::vector<Seed> seeds = t.seeds;
    for (const char* sample : t.samples) {
      try {
        std::vector<u8> bytes = jqtest::ReadWholeFile(jqtest::TestDataPath(sample));
        if (bytes.size() > kSampleHead) bytes.resize(kSampleHead);
        std::string name = sample;
        for (char& c : name) c = c == '/' || c == '.' ? '_' : c;
        seeds.push_back({name, bytes});
      } catch (const std::exception&) {
        // a sample that is not there only means one seed less
      }
    }
    for (const Seed& s : seeds) {
      for (u8 control : controls) {
        if (!WritePrefixed(dir, s, control)) return -1;
        ++written;
      }
    }
  }
  return written;
}

// dir/<name>_<first as hex>: the byte first, then the seed's bytes from offset from on.
bool WritePrefixedFrom(const std::string& dir, const Seed& seed, u8 first, size_t from) {
  std::vector<u8> in = {first};
  if (from < seed.bytes.size())
    in.insert(in.end(), seed.bytes.begin() + static_cast<std::ptrdiff_t>(from), seed.bytes.end());
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "_%02x", first);
  return WriteFile(dir + "/" + seed.name + suffix, in);
}

// dir/<name>_<first as hex>: the byte first, then the seed's bytes.
bool WritePrefixed(const std::string& dir, const Seed& seed, u8 first) {
  return WritePrefixedFrom(dir, seed, first, 0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const std::string streamDir = root + "/fuzz_stream_input";
  const std::string fileDir = root + "/fuzz_file_index";
  if (!MakeDir(root) || !MakeDir(streamDir) || !MakeDir(fileDir)) {
    std::fprintf(stderr, "cannot create %s\n", root.c_str());
    return 1;
  }
  // Control bytes of the stream target: whole-ish blocks, 1-byte blocks, varying 7-byte blocks.
  const u8 controls[] = {0x07, 0x00, 0x0B};
  // Layout bytes of the file target: the content alone, read in 80-byte pieces,
  // and again across the 1 MiB block boundary, cut near its middle and near its end.
  const u8 layouts[] = {0x00, 0x41, 0xC0, 0xF0};
  int written = 0;
  // The AVI targets take the file after its RIFF header (the stream target also whole, control bit 4 clear).
  const std::string aviStreamDir = root + "/fuzz_avi_stream";
  const std::string aviFileDir = root + "/fuzz_avi_file";
  if (!MakeDir(aviStreamDir) || !MakeDir(aviFileDir)) return 1;
  constexpr size_t kRiffHeader = 12;
  for (const Seed& s : AviSeeds()) {
    if (!WritePrefixedFrom(aviStreamDir, s, 0x17, kRiffHeader) || !WritePrefixed(aviStreamDir, s, 0x0B) ||
        !WritePrefixedFrom(aviFileDir, s, 0x00, kRiffHeader) ||
        !WritePrefixedFrom(aviFileDir, s, 0x41, kRiffHeader)) {
      return 1;
    }
    written += 4;
  }
  const std::string mp4FileDir = root + "/fuzz_mp4_file";
  const std::string mp4BoxDir = root + "/fuzz_mp4_movie_box";
  if (!MakeDir(mp4FileDir) || !MakeDir(mp4BoxDir)) return 1;
  for (const Seed& s : Mp4Seeds()) {
    if (!WritePrefixed(mp4FileDir, s, 0x00) || !WritePrefixed(mp4FileDir, s, 0x41) ||
        !WriteFile(mp4BoxDir + "/" + s.name, MovieBoxBody(s.bytes))) {
      return 1;
    }
    written += 3;
  }
  std::vector<Seed> all = ZravSeeds();
  for (Seed& s : AviSeeds()) all.push_back(std::move(s));
  for (const Seed& s : all) {
    if (s.bytes.size() >= kMaxSeedBytes) continue;
    for (u8 control : controls) {
      if (!WritePrefixed(streamDir, s, control)) return 1;
      ++written;
    }
    for (u8 layout : layouts) {
      if (!WritePrefixed(fileDir, s, layout)) return 1;
      ++written;
    }
  }
  // The device formats' own targets, named after the format that begins each seed's name:
  // the stream parsers built directly, and the file parsers behind their key, which the
  // seeds then carry twice (HB has no file parser).
  std::vector<Seed> device = StartCodeSeeds();
  for (Seed& s : DeviceTwoSeeds()) device.push_back(std::move(s));
  for (const Seed& s : device) {
    const std::string format = s.name.substr(0, s.name.find('_'));
    std::vector<std::string> targets = {"fuzz_stream_input", "fuzz_" + format + "_stream"};
    if (format != "hb") {
      targets.push_back("fuzz_file_index");
      targets.push_back("fuzz_" + format + "_file_index");
    }
    for (const std::string& target : targets) {
      const std::string dir = root + "/" + target;
      if (!MakeDir(dir)) return 1;
      const bool file = target.find("file_index") != std::string::npos;
      for (u8 first : file ? std::vector<u8>(std::begin(layouts), std::end(layouts))
                           : std::vector<u8>{0x07, 0x00, 0x1B}) {
        if (!WritePrefixed(dir, s, first)) return 1;
        ++written;
      }
    }
  }
  // The raw MPEG-4 and WAV seeds for the stream and file targets, and for the targets of
  // their own parsers. Control bytes of the direct targets: 7-byte blocks to the end,
  // varying blocks, whole blocks with the variant bit (bit 6).
  const std::pair<const char*, std::vector<Seed>> ownTargets[] = {{"fuzz_raw_mpeg4_stream", RawMpeg4Seeds()},
                                                                  {"fuzz_wav_stream", WavSeeds()}};
  const u8 directControls[] = {0x13, 0x1B, 0x57};
  for (const auto& [target, seeds] : ownTargets) {
    const std::string dir = root + "/" + target;
    if (!MakeDir(dir)) return 1;
    for (const Seed& s : seeds) {
      for (const auto& [to, firsts] :
           {std::pair{dir, std::vector<u8>(std::begin(directControls), std::end(directControls))},
            std::pair{streamDir, std::vector<u8>(std::begin(controls), std::end(controls))},
            std::pair{fileDir, std::vector<u8>(std::begin(layouts), std::end(layouts))}}) {
        for (u8 first : firsts) {
          if (!WritePrefixed(to, s, first)) return 1;
          ++written;
        }
      }
    }
  }
  // The ASF targets: the file parser after the Header Object's GUID, the header walk and
  // the packet reader.
  const AsfSeeds asf = MakeAsfSeeds();
  constexpr size_t kGuidBytes = 16;
  for (const auto& [target, seeds, from, firsts] :
       {std::tuple{std::string("fuzz_asf_file"), asf.files, kGuidBytes, std::vector<u8>{0x00, 0x41, 0xC0}},
        std::tuple{std::string("fuzz_asf_header"), asf.headers, size_t{0}, std::vector<u8>{}},
        std::tuple{std::string("fuzz_asf_packet"), asf.packets, size_t{0}, std::vector<u8>{}}}) {
    const std::string dir = root + "/" + target;
    if (!MakeDir(dir)) return 1;
    for (const Seed& s : seeds) {
      for (u8 first : firsts) {
        if (!WritePrefixedFrom(dir, s, first, from)) return 1;
        ++written;
      }
      if (firsts.empty()) {
        if (!WriteFile(dir + "/" + s.name, s.bytes)) return 1;
        ++written;
      }
    }
  }
  const int elementary = WriteElementarySeeds(root);
  const int setIndex = WriteSetIndexSeeds(root);
  const int mpeg = WriteMpegSeeds(root);
  if (elementary < 0 || setIndex < 0 || mpeg < 0) return 1;
  written += elementary + setIndex + mpeg;
  std::printf("%d seeds in %s\n", written, root.c_str());
  return 0;
}
