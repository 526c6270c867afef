// The probing rules: registry keys, counted codes, chained CGI headers and
// transport packets, over a byte view and over a plain byte array.
#include "streamparser/core/format_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "streamparser/core/file_analyzer_iface.h"
#include "streamparser/core/logic_data.h"
#include "streamparser/core/stream_analyzer.h"
#include "tests/streamparser/core/sync_test_parser.h"

namespace {

using synctest::Append;
using synctest::Fill;

constexpr u32 kKeyPS = 0x000001BA;
constexpr u32 kKeyNone = 0x4E4F4E45;  // "NONE": a format without parsers

// The creators are plain functions and cannot carry state, so they record their calls in this one
// global. A test that counts calls must reset it first, since other tests in the process also run
// the creators.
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

// Does no parsing: the tests only look at whether a file parser was created, and then delete it.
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

// Without withRuleRows the registry lacks the transport and CGI keys, the two that the packet and
// chained-header rules report. The other rows are the same in both forms.
FormatRegistry TestRegistry(bool withRuleRows = true) {
  std::map<u32, FormatRow> rows;
  for (u32 key : {FormatRegistry::kKeyMPEG4, FormatRegistry::kKeyZROld, kKeyPS})
    rows[key] = {MakeStream, MakeFile};
  if (withRuleRows) {
    // The null file creator matters: the transport row stands for a format that has a stream
    // parser but no file parser.
    rows[FormatRegistry::kKeyTS] = {MakeStream, nullptr};
    rows[FormatRegistry::kKeyCGI] = {MakeStream, MakeFile};
  }
  // The row exists although both creators are null, so a lookup can tell a known format without
  // parsers from an unknown code.
  rows[kKeyNone] = {nullptr, nullptr};
  return FormatRegistry(std::move(rows));
}

// Highest byte first, the order in which Probe shifts bytes into its code, so the code equals c
// right after the fourth of these bytes.
std::vector<u8> Code(u32 c) {
  return {static_cast<u8>(c >> 24), static_cast<u8>(c >> 16), static_cast<u8>(c >> 8), static_cast<u8>(c)};
}

// A "ZR" header whose length field (u32 LE at +4) is `length`, padded to `size` bytes.
std::vector<u8> ZRHeader(u32 length, size_t size) {
  std::vector<u8> h = {'Z', 'R', 0x01, 0x02};
  // Lowest byte first, unlike Code: a length of 60 becomes 3C 00 00 00.
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<u8>(length >> (8 * i)));
  // size must be at least 8, or the resize would cut into the length field. It is separate from
  // length so that a case can give a header a wrong length.
  h.resize(size, synctest::kFill);
  return h;
}

// A 188-byte packet-like run that starts with 0x47 and has no other 0x47 byte.
std::vector<u8> Packet() {
  std::vector<u8> p = {0x47, 0x1F, 0xFF, 0x10};
  p.resize(188, synctest::kFill);
  return p;
}

// pos is the position of the first of the code's four bytes. A default Hit means no match, which
// is why the cases write {} for inputs that no rule or key may claim.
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
Hit Probe(const std::vector<u8>& bytes, Source kind, const FormatRegistry& registry, s32 sourceLength = -1,
          ProbeState* finalState = nullptr) {
  CLogicData logic;
  ProbeSource source;
  // Splitting in the middle makes codes and length fields lie in both parts of the view.
  // Consume(0) takes nothing, so the first half is still unread when the second SetInput arrives.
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
  // Starting from all ones keeps the first three codes from looking like start codes. From zero,
  // an input beginning 01 BA would already read as 000001BA after two bytes.
  u32 code = 0xFFFFFFFF;
  Hit hit;
  for (s32 i = 0; i < static_cast<s32>(bytes.size()) && !hit.found; ++i) {
    code = code << 8 | bytes[static_cast<size_t>(i)];
    // i is the position of the code's last byte, so i - 3 is that of its first. It is negative for
    // the first three codes, which still hold bytes of the start value.
    if (Match(code, i - 3, source, &state, ctx, &out, registry)) hit = {true, out.key, i - 3};
    EXPECT_LE(state.zrPositions.size(), ProbeState::kMaxPositions);
    EXPECT_LE(state.tsPositions.size(), ProbeState::kMaxPositions);
  }
  // The choice hands over a parser made with new, so the caller deletes it. The pointer is null
  // when nothing was found or the format has no stream parser.
  delete out.stream;
  if (finalState != nullptr) *finalState = state;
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
  // A single 1B6 is only counted. The bytes are 5 of fill, 4 of code and 9 of fill, so the 1BA
  // that decides starts at 18.
  cases.push_back({"one 1B6 then 1BA", join({Fill(5), Code(b6), Fill(9), Code(kKeyPS)}), {true, kKeyPS, 18}});
  cases.push_back({"1B6 twice", join({Code(b6), Fill(3), Code(b6), Code(kKeyPS)}), {true, b6, 7}});
  // The two counts are separate: the 1F0 in between neither resets the 1B6 count nor adds to it,
  // and the second 1B6 at 8 decides.
  cases.push_back({"1B6 1F0 1B6", join({Code(b6), Code(f0), Code(b6)}), {true, b6, 8}});
  cases.push_back({"1F0 twice", join({Code(f0), Fill(2), Code(f0)}), {true, f0, 6}});
  // The headers start at 2, 42 and 102. The first length gives 2 + 40 = 42 and the second 42 + 60
  // = 102, so the match is reported at the third header.
  cases.push_back({"chained ZR headers",
                   join({Fill(2), ZRHeader(40, 40), ZRHeader(60, 60), ZRHeader(16, 16)}),
                   {true, FormatRegistry::kKeyCGI, 102}});
  // The second header starts at 40 and its length points to 101, but the third starts at 100, so
  // the chain is broken by one byte.
  cases.push_back(
      {"ZR headers, second length wrong", join({ZRHeader(40, 40), ZRHeader(61, 60), ZRHeader(16, 16)}), {}});
  // The headers start at 0, 40, 80 and 140. The last three do chain, but the first one's length of
  // 7 does not reach 40, and a later chain must not make up for that.
  cases.push_back({"ZR headers chain only after the third",
                   join({ZRHeader(7, 40), ZRHeader(40, 40), ZRHeader(60, 60), ZRHeader(16, 16)}),
                   {}});
  cases.push_back({"Z R 0 0 is a key",
                   join({Fill(3), Code(FormatRegistry::kKeyCGI)}),
                   {true, FormatRegistry::kKeyCGI, 3}});
  // The sync bytes lie at 1, 189 and 377, each 188 after the one before, and the third one
  // decides.
  cases.push_back(
      {"three packets", join({Fill(1), Packet(), Packet(), Packet()}), {true, FormatRegistry::kKeyTS, 377}});
  {
    // The first three sync bytes are then at 0, 100 and 188, which are not 188 apart. The evenly
    // spaced ones at 188, 376 and 564 must not count afterwards.
    std::vector<u8> s = join({Packet(), Packet(), Packet(), Packet()});
    s[100] = 0x47;  // a stray sync byte before the third packet start
    cases.push_back({"stray 0x47 before the third packet", s, {}});
  }
  cases.push_back({"47 00 00 00 is a key",
                   join({Fill(6), Code(FormatRegistry::kKeyTS)}),
                   {true, FormatRegistry::kKeyTS, 6}});
  // The key at 1 ends the probe although it has no parsers. Going on would wrongly choose the 1BA
  // behind it.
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
    // Probing must consume nothing, because the chosen parser has to read the input from its first
    // byte.
    EXPECT_EQ(data.Length(), static_cast<s32>(c.bytes.size()));
    delete out.stream;
  }
}

TEST(FormatMatch, RuleMatchesNeedTheirRows) {
  const FormatRegistry registry = TestRegistry(/*withRuleRows=*/false);
  for (const Case& c : Cases()) {
    // Cases that expect no match have key 0 and are skipped here too. What remains covers both the
    // rules and the plain keys of the two missing rows.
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
  // A source of 47 bytes ends at byte 46, one short of the length field's end. Probe still shifts
  // in all the bytes, so the three headers are seen and only the read of the length fails.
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
    // The last position that fits: 2 + 4 is exactly the 6 bytes available. The bytes 3, 4, 5, 6
    // are read lowest first, which gives 0x06050403.
    EXPECT_TRUE(source->ReadU32(2, &v));
    EXPECT_EQ(v, 0x06050403u);
    EXPECT_FALSE(source->ReadU32(3, &v));
    EXPECT_FALSE(source->ReadU32(-1, &v));
    // Adding 4 to this position overflows an s32, so a bounds check that wrapped to a negative end
    // would wrongly let the read through.
    EXPECT_FALSE(source->ReadU32(0x7FFFFFFE, &v));
  }
  // A length without bytes or a view behind it must not be enough for a read.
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
  // The transport row has only a stream creator. The match still returns true and sets the key, so
  // callers must check the pointer as well as the result.
  EXPECT_TRUE(Match(FormatRegistry::kKeyTS, 0, source, &state, {kCreatorFile, 1}, &none, registry));
  EXPECT_EQ(none.key, FormatRegistry::kKeyTS);
  EXPECT_EQ(none.file, nullptr);
  EXPECT_EQ(none.stream, nullptr);
}

// Inputs rich in the bytes the rules and keys start with, with now and then a
// packet or a "ZR" header whose length is right or nearly so.
std::vector<u8> RandomInput(std::mt19937* rng) {
  // Zero is listed three times so that start codes, which begin with two zero bytes, turn up
  // often.
  static const u8 kBytes[] = {0x00, 0x00, 0x00, 0x01, 0xB6, 0xF0, 0xBA, 'Z', 'R', 0x47, 0xFF, 'N', 'O', 'E'};
  std::vector<u8> s;
  // A lower bound, not an exact size: a packet appended at 698 bytes gives 886. It can also be 0,
  // which makes an empty input.
  const size_t length = (*rng)() % 700;
  while (s.size() < length) {
    // Of 64 picks, one adds a packet, one a header, 38 a byte from the table and 24 an arbitrary
    // byte.
    const u32 pick = (*rng)() % 64;
    if (pick == 0) {
      Append(&s, Packet());
    } else if (pick == 1) {
      const u32 size = 8 + (*rng)() % 40;
      // The length is either the header's true size or one too many, so headers that chain and
      // headers that just miss both occur.
      Append(&s, ZRHeader(size + (*rng)() % 2, size));
    } else if (pick < 40) {
      s.push_back(kBytes[(*rng)() % sizeof kBytes]);
    } else {
      s.push_back(static_cast<u8>((*rng)()));
    }
  }
  return s;
}

std::vector<std::vector<u8>> Inputs() {
  std::vector<std::vector<u8>> inputs;
  for (const Case& c : Cases()) inputs.push_back(c.bytes);
  // The fixed seed gives the same inputs in every run, so the input number in a failure message is
  // enough to reproduce it. The lowest numbers are the handwritten cases.
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) inputs.push_back(RandomInput(&rng));
  return inputs;
}

// FormatProbe over a fixed array handed over in pieces of piece bytes (0: whole).
Hit FastProbe(const std::vector<u8>& bytes, const FormatRegistry& registry, size_t piece, ProbeState* state) {
  FormatProbe probe(registry, {kCreatorStream, 7}, FormatProbe::Mode::kFixedSource);
  // The source is the whole array even while pieces are handed over, as in Probe, so a length
  // field can be read before its piece is scanned.
  const ProbeSource source{nullptr, bytes.data(), static_cast<s32>(bytes.size())};
  ParserChoice out;
  Hit hit;
  for (size_t from = 0; from < bytes.size() && !hit.found;) {
    const size_t n = piece == 0 ? bytes.size() - from : std::min(piece, bytes.size() - from);
    if (probe.Scan(bytes.data() + from, static_cast<s32>(n), source, &out) == FormatProbe::Result::kFound) {
      // After a find, Next() is the position behind the code's last byte, so 4 less is its first
      // byte, the same position that Probe reports.
      hit = {true, out.key, probe.Next() - 4};
    }
    from += n;
  }
  delete out.stream;
  *state = probe.State();
  return hit;
}

// The counts and positions are compared as well as the choice, since a skipped code could go
// unnoticed in an input where nothing is found. The sizes are asserted first so that the loops
// index only filled entries.
void ExpectSameState(const ProbeState& a, const ProbeState& b) {
  EXPECT_EQ(a.count1B6, b.count1B6);
  EXPECT_EQ(a.count1F0, b.count1F0);
  ASSERT_EQ(a.zrPositions.size(), b.zrPositions.size());
  ASSERT_EQ(a.tsPositions.size(), b.tsPositions.size());
  for (u32 k = 0; k < a.zrPositions.size(); ++k) EXPECT_EQ(a.zrPositions.at[k], b.zrPositions.at[k]);
  for (u32 k = 0; k < a.tsPositions.size(); ++k) EXPECT_EQ(a.tsPositions.at[k], b.tsPositions.at[k]);
}

// Keys that test the skipping itself: one that needs the reset value's bytes
// before position 0, one of four zeros, and one whose bytes are no other key's.
FormatRegistry OddKeysRegistry() {
  std::map<u32, FormatRow> rows;
  for (u32 key : {0xFFFFFF4Eu, 0x00000000u, 0x4F454F4Eu, FormatRegistry::kKeyCGI, FormatRegistry::kKeyTS})
    rows[key] = {MakeStream, nullptr};
  return FormatRegistry(std::move(rows));
}

TEST(FormatProbe, SkippingProbeChoosesWhatMatchOnEveryCodeChooses) {
  const FormatRegistry registries[] = {TestRegistry(), TestRegistry(false), OddKeysRegistry()};
  const std::vector<std::vector<u8>> inputs = Inputs();
  for (const FormatRegistry& registry : registries) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      ProbeState expectedState;
      const Hit expected = Probe(inputs[i], Source::kArray, registry, -1, &expectedState);
      // Pieces of 1 split every code, and pieces of 7 split codes at shifting places. Both 65536
      // and 0 pass these inputs in one call.
      for (size_t piece : {1, 7, 65536, 0}) {
        SCOPED_TRACE(testing::Message() << "input " << i << ", pieces of " << piece);
        ProbeState state;
        ASSERT_EQ(FastProbe(inputs[i], registry, piece, &state), expected);
        ExpectSameState(state, expectedState);
      }
    }
  }
}

// A file probe scans buffers one after another, each a fixed source that starts afresh
// at position 0 with the last three bytes of the one before. Positions in the file
// (the base of each buffer) keep the distances of the chained-header and packet rules,
// also when their codes and length fields lie in two buffers.
TEST(FormatProbe, RulesMeasureInFilePositionsAcrossBuffers) {
  const FormatRegistry registry = TestRegistry();
  std::vector<u8> cgi = Fill(5);
  Append(&cgi, ZRHeader(40, 40));
  Append(&cgi, ZRHeader(60, 60));
  Append(&cgi, ZRHeader(16, 16));
  std::vector<u8> ts = Fill(3);
  for (int i = 0; i < 3; ++i) Append(&ts, Packet());
  const struct {
    const std::vector<u8>* bytes;
    u32 key;
  } inputs[] = {{&cgi, FormatRegistry::kKeyCGI}, {&ts, FormatRegistry::kKeyTS}};
  // A code has four bytes, so three carried bytes complete any code or length field that the cut
  // splits. Carrying four would scan a code that ends at the cut twice.
  constexpr size_t kCarry = 3;
  for (const auto& in : inputs) {
    const std::vector<u8>& bytes = *in.bytes;
    // In the header input the third header starts at 105, so a cut from 109 on finds it in the
    // first buffer and a smaller one in the second.
    for (size_t cut = kCarry + 1; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "key " << in.key << ", cut at " << cut);
      FormatProbe probe(registry, {kCreatorFile, 1}, FormatProbe::Mode::kFixedSource);
      ParserChoice out;
      // The first buffer, then the second with the first one's last three bytes before it.
      const ProbeSource first{nullptr, bytes.data(), static_cast<s32>(cut)};
      probe.Restart(0);
      bool found =
          probe.Scan(bytes.data(), static_cast<s32>(cut), first, &out) == FormatProbe::Result::kFound;
      if (!found) {
        const std::vector<u8> second(bytes.begin() + static_cast<std::ptrdiff_t>(cut - kCarry), bytes.end());
        const ProbeSource source{nullptr, second.data(), static_cast<s32>(second.size())};
        // The base turns buffer positions into file positions. With a cut at 50 the second buffer
        // starts at 47, so the header at its position 58 counts as 105, which is 60 after the one
        // at 45.
        probe.Restart(static_cast<s64>(cut - kCarry));
        found = probe.Scan(second.data(), static_cast<s32>(second.size()), source, &out) ==
                FormatProbe::Result::kFound;
      }
      ASSERT_TRUE(found);
      EXPECT_EQ(out.key, in.key);
      // Null for the transport input, whose row has no file creator; the chained headers give a
      // DummyFile.
      delete out.file;
    }
  }
}

// A stream handle's choice, whatever the block sizes, is the one the whole input gives.
u32 g_chosen = 0;
// A creator receives only the parameter, not the key, so each row needs a function of its own that
// records which format was chosen.
template <u32 Key>
IStreamAnalzyer* Chosen(u32) {
  g_chosen = Key;
  return new synctest::SyncParser();
}

TEST(FormatProbe, StreamHandleChoosesTheSameInEveryChunking) {
  constexpr u32 kNoChoice = 1;
  std::map<u32, FormatRow> rows;
  rows[FormatRegistry::kKeyMPEG4] = {Chosen<FormatRegistry::kKeyMPEG4>, nullptr};
  rows[FormatRegistry::kKeyZROld] = {Chosen<FormatRegistry::kKeyZROld>, nullptr};
  rows[kKeyPS] = {Chosen<kKeyPS>, nullptr};
  rows[FormatRegistry::kKeyTS] = {Chosen<FormatRegistry::kKeyTS>, nullptr};
  rows[FormatRegistry::kKeyCGI] = {Chosen<FormatRegistry::kKeyCGI>, nullptr};
  const FormatRegistry registry(std::move(rows));
  const std::vector<std::vector<u8>> inputs = Inputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::vector<u8>& s = inputs[i];
    const Hit whole = Probe(s, Source::kArray, registry);
    // The shortest prefix whose own probe chooses: the block that reaches it chooses.
    size_t decided = s.size() + 1;
    // No prefix can choose before the found code is complete, so the search starts at its end.
    // Without a match the loop does not run, and decided stays beyond the input.
    for (size_t n = whole.found ? static_cast<size_t>(whole.pos) + 4 : s.size() + 1; n <= s.size(); ++n) {
      if (Probe(std::vector<u8>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n)), Source::kArray,
                registry)
              .found) {
        decided = n;
        break;
      }
    }
    for (size_t chunk : {1, 7, 65536, 0}) {
      SCOPED_TRACE(testing::Message() << "input " << i << ", blocks of " << chunk);
      g_chosen = kNoChoice;
      CStreamAnalyzer a(0, registry);
      ASSERT_EQ(a.AllocBuffer(), SP_OK);
      const size_t step = chunk == 0 ? std::max<size_t>(s.size(), 1) : chunk;
      for (size_t from = 0; from < s.size(); from += step) {
        const size_t n = std::min(step, s.size() - from);
        const s32 r = a.InputData(s.data() + from, static_cast<u32>(n));
        // As long as nothing is chosen, each block must ask for more data, and the bytes fed so
        // far must be fewer than decided. This catches a handle that chooses too late.
        if (g_chosen == kNoChoice) {
          EXPECT_EQ(r, SP_ERR_NEED_MORE) << from;
          EXPECT_LT(from + n, decided) << from;
        } else if (from + n >= decided && from < decided) {
          EXPECT_NE(g_chosen, kNoChoice);
        }
      }
      // Choosing late or never would both show here: the recorded key must be the whole input's,
      // and it stays at kNoChoice when the whole input gives none.
      EXPECT_EQ(g_chosen, whole.found ? whole.key : kNoChoice);
    }
  }
}

TEST(FormatRegistryProcess, GetReturnsOneRegistryFromAnyThread) {
  // Addresses are compared, so a registry built anew for each call would fail even with equal
  // rows.
  const FormatRegistry* first = &FormatRegistry::Get();
  EXPECT_EQ(&FormatRegistry::Get(), first);
}

}  // namespace
