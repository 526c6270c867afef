// The rows of every format the library knows, keyed by sync code. A format
// without one kind of parser (program and transport streams and HB have no file
// parser, ASF and MP4 no stream parser) is still recognised for what it is (a file
// probe then fails with 3, a stream handle takes the data and delivers nothing), so
// its bytes are never cut as another format that happens to follow.
#include <new>

#include "streamparser/asf/asf_file.h"
#include "streamparser/core/format_registry.h"
#include "streamparser/mp4/mp4_file.h"
#include "streamparser/stream/avi_file.h"
#include "streamparser/stream/avi_stream.h"
#include "streamparser/stream/cgi_file.h"
#include "streamparser/stream/cgi_stream.h"
#include "streamparser/stream/hb_stream.h"
#include "streamparser/stream/new_file.h"
#include "streamparser/stream/new_stream.h"
#include "streamparser/stream/ps_stream.h"
#include "streamparser/stream/raw_mpeg4_file.h"
#include "streamparser/stream/raw_mpeg4_stream.h"
#include "streamparser/stream/ts_stream.h"
#include "streamparser/stream/wav_file.h"
#include "streamparser/stream/wav_stream.h"
#include "streamparser/stream/zrav_file.h"
#include "streamparser/stream/zrav_stream.h"
#include "streamparser/stream/zrold_file.h"
#include "streamparser/stream/zrold_stream.h"
#include "streamparser/stream/zrpt_file.h"
#include "streamparser/stream/zrpt_stream.h"

namespace {

// Four bytes as a sync code, first byte most significant.
constexpr u32 Code(char a, char b, char c, char d) {
  return static_cast<u32>(static_cast<u8>(a)) << 24 | static_cast<u32>(static_cast<u8>(b)) << 16 |
         static_cast<u32>(static_cast<u8>(c)) << 8 | static_cast<u32>(static_cast<u8>(d));
}

constexpr u32 kKeyAVI = Code('A', 'V', 'I', ' ');
constexpr u32 kKeyWAV = Code('W', 'A', 'V', 'E');
constexpr u32 kKeyPS = 0x000001BA;
constexpr u32 kKeyMP4 = Code('f', 't', 'y', 'p');
constexpr u32 kKeysNew[] = {CNewStream::kCodeDelta4, CNewStream::kCodeKey4, CNewStream::kCodeDelta1,
                            CNewStream::kCodeKey1};
constexpr u32 kKeyASF = 0xA1DCAB8C;  // the first four stored bytes of the ASF file properties GUID

IFileAnalzyer* CreateZRAVFile(u32 /*param*/) { return new (std::nothrow) CZRAVFile(); }
IFileAnalzyer* CreateRawMPEG4File(u32 /*param*/) { return new (std::nothrow) CRawMPEG4File(); }
IFileAnalzyer* CreateWavFile(u32 /*param*/) { return new (std::nothrow) CWavFile(); }

}  // namespace

void AddFormatRows(std::map<u32, FormatRow>* rows) {
  const FormatRow zrav = {CreateZRAVStream, CreateZRAVFile};
  (*rows)[CZRAVStream::kCodeZRAV] = zrav;
  (*rows)[CZRAVStream::kCodeZrav] = zrav;
  (*rows)[CZRAVStream::kCodeZRII] = zrav;
  (*rows)[CZRPTStream::kCodeZRPT] = FormatRow{CreateZRPTStream, CreateZRPTFile};
  for (u32 key : kKeysNew) (*rows)[key] = FormatRow{CreateNewStream, CreateNewFile};
  (*rows)[kKeyAVI] = FormatRow{CreateAVIStream, CreateAviFile};
  (*rows)[FormatRegistry::kKeyMPEG4] = FormatRow{CreateRawMPEG4Stream, CreateRawMPEG4File};
  (*rows)[kKeyWAV] = FormatRow{CreateWavStream, CreateWavFile};
  // Program and transport streams have stream parsers only.
  (*rows)[kKeyPS] = FormatRow{CreatePSStream, nullptr};
  (*rows)[FormatRegistry::kKeyTS] = FormatRow{CreateTSStream, nullptr};
  // ASF has a file parser only.
  (*rows)[kKeyASF] = FormatRow{nullptr, CreateASFFile};
  // MP4 has a file parser only.
  (*rows)[kKeyMP4] = FormatRow{nullptr, CreateMP4File};
  // HB data is recognised and not indexed: it has no file parser.
  (*rows)[CHBStream::kCodeBlock] = FormatRow{CreateHBStream, nullptr};
  (*rows)[FormatRegistry::kKeyZROld] = FormatRow{CreateZROldStream, CreateZROldFile};
  (*rows)[FormatRegistry::kKeyCGI] = FormatRow{CreateCGIStream, CreateCGIFile};
}
