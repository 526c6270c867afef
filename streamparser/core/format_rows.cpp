// The rows of every format the library knows, keyed by sync code. A format
// whose parsers have not been built yet has a row without creators: its bytes
// are still recognised for what they are (a file probe then fails with 3, a
// stream handle takes the data and delivers nothing), so they are never cut
// as another format that happens to follow.
#include <new>

#include "streamparser/core/format_registry.h"
#include "streamparser/stream/ps_stream.h"
#include "streamparser/stream/ts_stream.h"
#include "streamparser/stream/zrav_file.h"
#include "streamparser/stream/zrav_stream.h"

namespace {

// Four bytes as a sync code, first byte most significant.
constexpr u32 Code(char a, char b, char c, char d) {
  return static_cast<u32>(static_cast<u8>(a)) << 24 | static_cast<u32>(static_cast<u8>(b)) << 16 |
         static_cast<u32>(static_cast<u8>(c)) << 8 | static_cast<u32>(static_cast<u8>(d));
}

constexpr u32 kKeyHB = 0x000001F2;
constexpr u32 kKeyZRPT = Code('Z', 'R', 'P', 'T');
constexpr u32 kKeyAVI = Code('A', 'V', 'I', ' ');
constexpr u32 kKeyWAV = Code('W', 'A', 'V', 'E');
constexpr u32 kKeyPS = 0x000001BA;
constexpr u32 kKeyMP4 = Code('f', 't', 'y', 'p');
constexpr u32 kKeysNew[] = {0x000001FC, 0x000001FD, 0x000001FA, 0x000001FB};
constexpr u32 kKeyASF = 0xA1DCAB8C;  // the first four stored bytes of the ASF file properties GUID

// Keys of formats without a parser in this build.
constexpr u32 kKeysWithoutParser[] = {
    kKeyHB,
    kKeyZRPT,
    kKeyAVI,
    kKeyWAV,
    kKeyMP4,
    kKeysNew[0],
    kKeysNew[1],
    kKeysNew[2],
    kKeysNew[3],
    kKeyASF,
    FormatRegistry::kKeyMPEG4,
    FormatRegistry::kKeyZROld,
    FormatRegistry::kKeyCGI,
};

IFileAnalzyer* CreateZRAVFile(u32 /*param*/) { return new (std::nothrow) CZRAVFile(); }

}  // namespace

void AddFormatRows(std::map<u32, FormatRow>* rows) {
  const FormatRow zrav = {CreateZRAVStream, CreateZRAVFile};
  (*rows)[CZRAVStream::kCodeZRAV] = zrav;
  (*rows)[CZRAVStream::kCodeZrav] = zrav;
  (*rows)[CZRAVStream::kCodeZRII] = zrav;
  // Program and transport streams have stream parsers only.
  (*rows)[kKeyPS] = FormatRow{CreatePSStream, nullptr};
  (*rows)[FormatRegistry::kKeyTS] = FormatRow{CreateTSStream, nullptr};
  for (u32 key : kKeysWithoutParser) (*rows)[key] = FormatRow{nullptr, nullptr};
}
