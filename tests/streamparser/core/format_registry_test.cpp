// The probing rules: registry keys, counted codes, chained CGI headers and
// transport packets, over a byte view and over a plain byte array.
#include "streamparser/core/format_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streamparser/core/file_analyzer_iface.h"
#include "streamparser/core/logic_data.h"
#include "tests/streamparser/core/sync_test_parser.h"

namespace {

using synctest::Append;
using synctest::Fill;

constexpr u32 kKeyPS = 0x000001BA;
constexpr u32 kKeyNone = 0x4E4F4E45;  // "NONE": a format without parsers

struct CreatorLog {
  int streams = 0;
  int files = 0;
  u32 param = 0;
} g_log;

IStreamAnalzyer* MakeStream(u32 param) {
  ++g_log.streams;
  g_log.param = param;
  return new synctest::SyncParser();
}

class DummyFile : public IFileAnalzyer {
 public:
  s32 Parse(CSPFile*, IIndexCallBack*) override { return 0; }
  s32 GetProgress(s32*) override { return 0; }
  s32 GetFrameData(SP_INDEX_INFO*, SP_FRAME_INFO*) override { return 0; }
  void Stop() override {}
};

IFileAnalzyer* MakeFile(u32 param) {
  ++g_log.files;
  g_log.param = param;
  return new DummyFile();
}

FormatRegistry TestRegistry(bool withRuleRows = true) {
  std::map<u32, FormatRow> rows;
  for (u32 key : {FormatRegistry::kKeyMPEG4, FormatRegistry::kKeyZROld, kKeyPS})
    rows[key] = {MakeStream, MakeFile};
  if (withRuleRows) {
    rows[FormatRegistry::kKeyTS] = {MakeStream, nullptr};
    rows[FormatRegistry::kKeyCGI] = {MakeStream, MakeFile};
  }
  rows[kKeyNone] = {nullptr, nullptr};
  return FormatRegistry(std::move(rows));
}

std::vector<u8> Code(u32 c) {
  return {static_cast<u8>(c >> 24), static_cast<u8>(c >> 16), static_cast<u8>(c >> 8), static_cast<u8>(c)};
}

// A "ZR" header whose length field (u32 LE at +4) is `length`, padded to `size` bytes.
std::vector<u8> ZRHeader(u32 length, size_t size) {
  std::vector<u8> h = {'Z', 'R', 0x01, 0x02};
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<u8>(length >> (8 * i)));
  h.resize(size, synctest::kFill);
  return h;
}

// A 188-byte packet-like run that starts with 0x47 and has no other 0x47 byte.
std::vector<u8> Packet() {
  std::vector<u8> p = {0x47, 0x1F, 0xFF, 0x10};
  p.resize(188, synctest::kFill);
  return p;
}

struct Hit {
  bool found = false;
  u32 key = 0;
  s32 pos = -1;
  bool operator==(const Hit& o) const { return found == o.found && key == o.key && pos == o.pos; }
};

std::ostream& operator<<(std::ostream& os, const Hit& h) {
  return os << (h.found ? "key " + std::to_string(h.key) + " at " + std::to_string(h.pos) : "none");
}

enum class Source { kLogic, kArray };

// Runs Match over bytes as the probes do. The byte view holds the first half as
// kept bytes and the rest as the current block. sourceLength < 0: the whole array.
Hit Probe(const std::vector<u8>& bytes, Source kind, const FormatRegistry& registry, s32 sourceLength = -1) {
  CLogicData logic;
  ProbeSource source;
  const size_t half = bytes.size() / 2;
  if (kind == Source::kLogic) {
    EXPECT_EQ(logic.Alloc(0), SP_OK);
    EXPECT_EQ(logic.SetInput(bytes.data(), static_cast<s32>(half)), SP_OK);
    EXPECT_EQ(logic.Consume(0), SP_OK);
    EXPECT_EQ(logic.SetInput(bytes.data() + half, static_cast<s32>(bytes.size() - half)), SP_OK);
    source.logic = &logic;
  } else {
    source.bytes = bytes.data();
    source.length = sourceLength >= 0 ? sourceLength : static_cast<s32>(bytes.size());
  }
  ProbeState state;
  ParserChoice out;
  const CreatorContext ctx{kCreatorStream, 7};
  u32 code = 0xFFFFFFFF;
  Hit hit;
  for (s32 i = 0; i < static_cast<s32>(bytes.size()) && !hit.found; ++i) {
    code = code << 8 | bytes[static_cast<size_t>(i)];
    if (Match(code, i - 3, source, &state, ctx, &out, registry)) hit = {true, out.key, i - 3};
    EXPECT_LE(state.zrPositions.size(), ProbeState::kMaxPositions);
    EXPECT_LE(state.tsPositions.size(), ProbeState::kMaxPositions);
  }
  delete out.stream;
  return hit;
}

struct Case {
  const char* name;
  std::vector<u8> bytes;
  Hit expected;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto join = [](std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> s;
    for (const auto& p : parts) Append(&s, p);
    return s;
  };
  const u32 b6 = FormatRegistry::kKeyMPEG4, f0 = FormatRegistry::kKeyZROld;
  cases.push_back({"one 1B6 then 1BA", join({Fill(5), Code(b6), Fill(9), Code(kKeyPS)}), {true, kKeyPS, 18}});
  cases.push_back({"1B6 twice", join({Code(b6), Fill(3), Code(b6), Code(kKeyPS)}), {true, b6, 7}});
  cases.push_back({"1B6 1F0 1B6", join({Code(b6), Code(f0), Code(b6)}), {true, b6, 8}});
  cases.push_back({"1F0 twice", join({Code(f0), Fill(2), Code(f0)}), {true, f0, 6}});
  cases.push_back({"chained ZR headers",
                   join({Fill(2), ZRHeader(40, 40), ZRHeader(60, 60), ZRHeader(16, 16)}),
                   {true, FormatRegistry::kKeyCGI, 102}});
  cases.push_back(
      {"ZR headers, second length wrong", join({ZRHeader(40, 40), ZRHeader(61, 60), ZRHeader(16, 16)}), {}});
  cases.push_back({"ZR headers chain only after the third",
                   join({ZRHeader(7, 40), ZRHeader(40, 40), ZRHeader(60, 60), ZRHeader(16, 16)}),
                   {}});
  cases.push_back({"Z R 0 0 is a key",
                   join({Fill(3), Code(FormatRegistry::kKeyCGI)}),
                   {true, FormatRegistry::kKeyCGI, 3}});
  cases.push_back(
      {"three packets", join({Fill(1), Packet(), Packet(), Packet()}), {true, FormatRegistry::kKeyTS, 377}});
  {
    std::vector<u8> s = join({Packet(), Packet(), Packet(), Packet()});
    s[100] = 0x47;  // a stray sync byte before the third packet start
    cases.push_back({"stray 0x47 before the third packet", s, {}});
  }
  cases.push_back({"47 00 00 00 is a key",
                   join({Fill(6), Code(FormatRegistry::kKeyTS)}),
                   {true, FormatRegistry::kKeyTS, 6}});
  cases.push_back(
      {"key without parsers", join({Fill(1), Code(kKeyNone), Code(kKeyPS)}), {true, kKeyNone, 1}});
  cases.push_back({"no code", Fill(600), {}});
  return cases;
}

TEST(FormatMatch, RulesOverViewAndArray) {
  const FormatRegistry registry = TestRegistry();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Probe(c.bytes, Source::kLogic, registry), c.expected);
    EXPECT_EQ(Probe(c.bytes, Source::kArray, registry), c.expected);

    // ProbeStream reaches the same choice and leaves the view as it was.
    CLogicData data;
    ASSERT_EQ(data.Alloc(0), SP_OK);
    ASSERT_EQ(data.SetInput(c.bytes.data(), static_cast<s32>(c.bytes.size())), SP_OK);
    ParserChoice out;
    const bool found = ProbeStream(&data, {kCreatorStream, 7}, &out, registry);
    EXPECT_EQ(found, c.expected.found);
    if (found) {
      EXPECT_EQ(out.key, c.expected.key);
    }
    EXPECT_EQ(data.Length(), static_cast<s32>(c.bytes.size()));
    delete out.stream;
  }
}

TEST(FormatMatch, RuleMatchesNeedTheirRows) {
  const FormatRegistry registry = TestRegistry(/*withRuleRows=*/false);
  for (const Case& c : Cases()) {
    if (c.expected.key != FormatRegistry::kKeyCGI && c.expected.key != FormatRegistry::kKeyTS) continue;
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Probe(c.bytes, Source::kArray, registry).found);
  }
}

TEST(FormatMatch, LengthFieldOutsideTheSourceFailsTheCGIRule) {
  const FormatRegistry registry = TestRegistry();
  std::vector<u8> s = ZRHeader(40, 40);
  Append(&s, ZRHeader(60, 60));  // its length field is bytes 44..47
  Append(&s, ZRHeader(16, 16));
  ASSERT_TRUE(Probe(s, Source::kArray, registry).found);
  EXPECT_FALSE(Probe(s, Source::kArray, registry, /*sourceLength=*/47).found);
}

TEST(FormatMatch, ReadU32StaysInsideTheSource) {
  const std::vector<u8> bytes = {1, 2, 3, 4, 5, 6};
  CLogicData logic;
  ASSERT_EQ(logic.Alloc(0), SP_OK);
  ASSERT_EQ(logic.SetInput(bytes.data(), 6), SP_OK);
  const ProbeSource array{nullptr, bytes.data(), 6};
  const ProbeSource view{&logic, nullptr, 0};
  for (const ProbeSource* source : {&array, &view}) {
    u32 v = 0;
    EXPECT_TRUE(source->ReadU32(2, &v));
    EXPECT_EQ(v, 0x06050403u);
    EXPECT_FALSE(source->ReadU32(3, &v));
    EXPECT_FALSE(source->ReadU32(-1, &v));
    EXPECT_FALSE(source->ReadU32(0x7FFFFFFE, &v));
  }
  const ProbeSource none{nullptr, nullptr, 6};
  u32 v = 0;
  EXPECT_FALSE(none.ReadU32(0, &v));
}

TEST(FormatMatch, CreatorKindAndParamReachTheCreator) {
  const FormatRegistry registry = TestRegistry();
  const std::vector<u8> bytes = Code(kKeyPS);
  const ProbeSource source{nullptr, bytes.data(), 4};
  g_log = {};
  ProbeState state;
  ParserChoice out;
  ASSERT_TRUE(Match(kKeyPS, 0, source, &state, {kCreatorFile, kFileParserParam}, &out, registry));
  EXPECT_EQ(out.stream, nullptr);
  ASSERT_NE(out.file, nullptr);
  EXPECT_EQ(g_log.files, 1);
  EXPECT_EQ(g_log.streams, 0);
  EXPECT_EQ(g_log.param, kFileParserParam);
  delete out.file;

  // A format without a parser of the asked kind still ends the probe.
  ParserChoice none;
  EXPECT_TRUE(Match(FormatRegistry::kKeyTS, 0, source, &state, {kCreatorFile, 1}, &none, registry));
  EXPECT_EQ(none.key, FormatRegistry::kKeyTS);
  EXPECT_EQ(none.file, nullptr);
  EXPECT_EQ(none.stream, nullptr);
}

TEST(FormatRegistryProcess, GetReturnsOneRegistryFromAnyThread) {
  const FormatRegistry* first = &FormatRegistry::Get();
  EXPECT_EQ(&FormatRegistry::Get(), first);
}

}  // namespace
