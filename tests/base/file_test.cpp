// Files of the platform layer: CJQFile, CSPFile and the sharing rules (the
// system's on Windows, emulated on POSIX).
#include <gtest/gtest.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <sys/utime.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_faults.h"
#include "base/jq_file.h"
#include "base/sp_file.h"
#include "tests/support/portable.h"

namespace {

namespace fs = std::filesystem;
using JQ_SOFT_BASE::CJQFile;
using JQ_SOFT_BASE::JQFileStatus;

// Gives each test an empty directory of its own, so file names can repeat between tests without
// one seeing the other's files.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The X's are the part that MakeTempDir replaces; the finished name comes back in the same
    // string.
    std::string pattern = (fs::temp_directory_path() / "jq_file_test_XXXXXX").string();
    ASSERT_TRUE(jqtest::MakeTempDir(&pattern));
    dir_ = pattern;
  }
  // The file objects of a test body are destroyed before this runs. That matters on Windows, where
  // a file held open without delete sharing cannot be removed.
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Writes bytes 0, 1, 2, ... (mod 251) so every position is recognisable.
  std::string MakeFile(const std::string& name, size_t size) const {
    std::string path = PathOf(name);
    std::vector<char> bytes(size);
    // 251 does not divide the usual block sizes, so a position wrong by a whole block shows: being
    // off by 65536 changes the value by 25.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
  }

  // A file that cannot be opened also gives an empty string, so an empty result alone does not
  // prove that the file exists.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(FileTest, SeekFromEndMovesBack) {
  std::string path = MakeFile("a.bin", 100000);
  CJQFile file;
  ASSERT_EQ(file.Open(path.c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING,
                      JQ_FILE_ATTRIBUTE_NORMAL),
            1u);
  // A positive distance from the end counts backwards: 100000 - 65536 = 34464, where the pattern
  // holds 77, followed by 78.
  EXPECT_EQ(file.Seek(65536, 0, JQ_FILE_END), 1u);
  unsigned char b[2] = {};
  ASSERT_EQ(file.Read(b, 2), 2u);
  EXPECT_EQ(b[0], (100000 - 65536) % 251);
  EXPECT_EQ(b[1], (100000 - 65536 + 1) % 251);

  EXPECT_EQ(file.Seek(10, 0, JQ_FILE_BEGIN), 1u);
  // From the current position a positive distance moves forward: 10 + 5 = 15.
  EXPECT_EQ(file.Seek(5, 0, JQ_FILE_CURRENT), 1u);
  ASSERT_EQ(file.Read(b, 1), 1u);
  EXPECT_EQ(b[0], 15);
}

TEST_F(FileTest, GetSizeLeavesPositionAtEnd) {
  std::string path = MakeFile("a.bin", 70000);
  CJQFile file;
  ASSERT_EQ(file.Open(path.c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 1u);
  // The 99 proves that GetSize writes the high word even when it is 0.
  u32 high = 99, low = 0;
  EXPECT_EQ(file.GetSize(&high, &low), 1u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 70000u);
  char b[16];
  // Nothing is left to read after GetSize, so a caller has to seek before it reads on.
  EXPECT_EQ(file.Read(b, sizeof b), 0u);
}

TEST_F(FileTest, SizesAndSeeksBeyond4GiB) {
  std::string path = PathOf("sparse.bin");
  { std::ofstream create(path); }
  // The size needs both words: high is 1 and low is 1073741947, which is 2^30 + 123.
  constexpr u64 kSize = (5ull << 30) + 123;
  std::error_code ec;
  // Sets the length without writing data, so the file takes up little space where the file system
  // supports holes.
  fs::resize_file(path, kSize, ec);
  if (ec) GTEST_SKIP() << "no sparse files here";
  CJQFile file;
  ASSERT_EQ(file.Open(path.c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 1u);
  u32 high = 0, low = 0;
  file.GetSize(&high, &low);
  EXPECT_EQ((static_cast<u64>(high) << 32) | low, kSize);
  // 4 GiB + 1 before the end, through the high word of the distance.
  file.Seek(1, 1, JQ_FILE_END);
  char b[256];
  // A full buffer proves that the high word counted: with the low word alone the position would be
  // 1 byte before the end and the read would return 1.
  EXPECT_EQ(file.Read(b, sizeof b), sizeof b);

  CSPFile sp;
  ASSERT_EQ(sp.Open(path.c_str(), 0), 1u);
  EXPECT_EQ(sp.GetSize(), kSize);
  // The target is split into a low and a high word and lies 4 bytes before the end. The low word
  // stays below 2^31, so the cast to s32 keeps it positive.
  EXPECT_EQ(sp.Seek(static_cast<s32>(kSize & 0xFFFFFFFF) - 4, static_cast<u32>(kSize >> 32), 0), 1u);
  EXPECT_EQ(sp.Read(b, sizeof b), 4u);
}

TEST_F(FileTest, MissingFileLeavesObjectClosed) {
  CJQFile file;
  std::string path = PathOf("missing.bin");
  EXPECT_EQ(file.Open(path.c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 0u);
  char b[4];
  EXPECT_EQ(file.Read(b, 4), 0u);
  // The failed open must not have created the file as a side effect.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(file.Open(nullptr, JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 0u);
}

// A plain POSIX open for reading succeeds on a directory, so the refusal takes a check of its own.
TEST_F(FileTest, DirectoriesAreRefused) {
  CJQFile file;
  EXPECT_EQ(file.Open(dir_.string().c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80),
            0u);
  CSPFile sp;
  EXPECT_EQ(sp.Open(dir_.string().c_str(), 0), 0u);
}

// The steps share one file and depend on their order: each starts from the existence and contents
// that the step before left behind.
TEST_F(FileTest, Dispositions) {
  std::string path = PathOf("d.bin");
  const char* p = path.c_str();
  CJQFile file;
  // Neither of these two dispositions creates a missing file, so the path is still free for
  // JQ_CREATE_NEW.
  EXPECT_EQ(file.Open(p, JQ_GENERIC_WRITE, 0, JQ_OPEN_EXISTING, 0x80), 0u);
  EXPECT_EQ(file.Open(p, JQ_GENERIC_WRITE, 0, JQ_TRUNCATE_EXISTING, 0x80), 0u);
  ASSERT_EQ(file.Open(p, JQ_GENERIC_WRITE, 0, JQ_CREATE_NEW, 0x80), 1u);
  EXPECT_EQ(file.Write("hello", 5), 5u);
  file.Close();
  EXPECT_EQ(file.Open(p, JQ_GENERIC_WRITE, 0, JQ_CREATE_NEW, 0x80), 0u);
  // The refused JQ_CREATE_NEW must leave the existing bytes alone.
  EXPECT_EQ(Contents(path), "hello");

  ASSERT_EQ(file.Open(p, JQ_GENERIC_WRITE, 0, JQ_OPEN_ALWAYS, 0x80), 1u);  // keeps the bytes
  // Moves behind the five kept bytes; written at offset 0, the mark would give "!ello".
  file.Seek(0, 0, JQ_FILE_END);
  EXPECT_EQ(file.Write("!", 1), 1u);
  file.Close();
  EXPECT_EQ(Contents(path), "hello!");

  ASSERT_EQ(file.Open(p, JQ_GENERIC_WRITE, 0, JQ_TRUNCATE_EXISTING, 0x80), 1u);
  file.Close();
  EXPECT_EQ(Contents(path), "");

  // Access is JQ_GENERIC_ALL because the same handle writes the bytes and reads them back.
  ASSERT_EQ(file.Open(p, JQ_GENERIC_ALL, 0, JQ_CREATE_ALWAYS, 0x80), 1u);
  EXPECT_EQ(file.Write("xy", 2), 2u);
  file.Seek(0, 0, JQ_FILE_BEGIN);
  char b[4] = {};
  // Four bytes are asked for and two come back, so the old contents are gone and a short read
  // reports its real count.
  EXPECT_EQ(file.Read(b, 4), 2u);
  EXPECT_EQ(std::string(b, 2), "xy");
  file.Close();

  // JQ_CREATE_ALWAYS also has to work where there is no file to replace.
  std::string created = PathOf("new.bin");
  ASSERT_EQ(file.Open(created.c_str(), JQ_GENERIC_WRITE, 0, JQ_CREATE_ALWAYS, 0x80), 1u);
  file.Close();
  EXPECT_TRUE(fs::exists(created));
  EXPECT_EQ(file.Open(p, JQ_GENERIC_READ, 0, 9, 0x80), 0u);  // unknown disposition
}

TEST_F(FileTest, ReopeningReleasesThePreviousHandle) {
  std::string a = MakeFile("a.bin", 10);
  std::string b = MakeFile("b.bin", 10);
  CJQFile file;
  // Share mode 0 makes a leftover handle visible: if the object still held this file, the writer's
  // open below would be refused.
  ASSERT_EQ(file.Open(a.c_str(), JQ_GENERIC_READ, 0, JQ_OPEN_EXISTING, 0x80), 1u);
  ASSERT_EQ(file.Open(b.c_str(), JQ_GENERIC_READ, 0, JQ_OPEN_EXISTING, 0x80), 1u);
  // a is no longer held, so an exclusive writer may have it.
  CJQFile writer;
  EXPECT_EQ(writer.Open(a.c_str(), JQ_GENERIC_WRITE, 0, JQ_OPEN_EXISTING, 0x80), 1u);
}

// A clip written with CREATE_ALWAYS must never replace the recording it is
// read from, whatever name reaches that file.
TEST_F(FileTest, CreateAlwaysOverOpenReaderFailsAndKeepsFile) {
  std::string path = MakeFile("rec.bin", 4096);
  std::string before = Contents(path);
  fs::create_directory(dir_ / "sub");
  // The same file under a different string, which a comparison of the names as given would miss.
  std::string other = (dir_ / "sub" / ".." / "rec.bin").string();
  std::string hardlink = PathOf("rec.hard");
  // A hard link is a second directory entry, so even resolved paths differ; only the identity of
  // the file itself shows that it is the same.
  fs::create_hard_link(path, hardlink);
  std::vector<std::string> names = {path, other, hardlink};
  // Symbolic links where the system lets this process make them (Windows
  // needs a privilege for it, wine has none).
  std::string symlink = PathOf("rec.lnk");
  std::error_code noLink;
  // The error_code overload reports failure instead of throwing, so the test goes on with the
  // other names.
  fs::create_symlink(path, symlink, noLink);
  if (!noLink) names.push_back(symlink);

  CJQFile reader;
  // The reader shares reading only, which is what rules out each writer below.
  ASSERT_EQ(reader.Open(path.c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 1u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CJQFile clip;
    EXPECT_EQ(clip.Open(name.c_str(), JQ_GENERIC_WRITE, JQ_FILE_SHARE_WRITE, JQ_CREATE_ALWAYS, 0x80), 0u);
    EXPECT_EQ(clip.Write("x", 1), 0u);
    // JQ_CREATE_ALWAYS empties a file it opens, so the sharing conflict must be found before
    // anything is truncated.
    EXPECT_EQ(Contents(path), before);
  }
  // A parser-library reader is in the same table.
  reader.Close();
  CSPFile spReader;
  ASSERT_EQ(spReader.Open(hardlink.c_str(), 0), 1u);
  CJQFile clip;
  // The last name is the symbolic link if one could be made, otherwise the hard link, while the
  // reader came in through the hard link.
  EXPECT_EQ(clip.Open(names.back().c_str(), JQ_GENERIC_WRITE, JQ_FILE_SHARE_WRITE, JQ_CREATE_ALWAYS, 0x80),
            0u);
  EXPECT_EQ(Contents(path), before);

  spReader.Close();
  // The same open succeeds once the readers are closed, so the refusals above came from sharing
  // and not from the path or its permissions.
  ASSERT_EQ(clip.Open(path.c_str(), JQ_GENERIC_WRITE, JQ_FILE_SHARE_WRITE, JQ_CREATE_ALWAYS, 0x80), 1u);
  EXPECT_EQ(Contents(path), "");
}

TEST_F(FileTest, SharingRules) {
  struct Case {
    const char* what;
    u32 heldAccess, heldShare, access, share;
    bool opens;
  };
  constexpr u32 R = JQ_GENERIC_READ, W = JQ_GENERIC_WRITE, A = JQ_GENERIC_ALL;
  constexpr u32 SR = JQ_FILE_SHARE_READ, SW = JQ_FILE_SHARE_WRITE;
  // Sharing is checked both ways: the new access must fit the held share mode, and the held access
  // must fit the new one. In the second row the held handle would allow another reader, but the
  // new one shares nothing while the held handle reads, so it is refused.
  const Case cases[] = {
    {"two readers sharing read", R, SR, R, SR, true},
    {"reader that shares nothing", R, SR, R, 0, false},
    {"reader of a file held exclusively", R, 0, R, SR | SW, false},
    {"writer next to a reader sharing write", R, SR | SW, W, SR, true},
    {"reader next to a writer sharing only write", W, SW, R, SR, false},
    {"two writers sharing write", W, SW, W, SW, true},
    {"all access counts as write", A, SR | SW, R, SR, false},
#if defined(_WIN32)
    // All access includes the right to delete, which neither handle shares.
    {"all access next to read and write sharing", A, SR | SW, A, SR | SW, false},
#else
    {"all access next to full sharing", A, SR | SW, A, SR | SW, true},
#endif
  };
  std::string path = MakeFile("s.bin", 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both handles close at the end of each round, so no row is affected by the one before.
    CJQFile held, second;
    ASSERT_EQ(held.Open(path.c_str(), c.heldAccess, c.heldShare, JQ_OPEN_EXISTING, 0x80), 1u);
    EXPECT_EQ(second.Open(path.c_str(), c.access, c.share, JQ_OPEN_EXISTING, 0x80), c.opens ? 1u : 0u);
  }
  // Every handle was closed: an exclusive open succeeds now.
  CJQFile exclusive;
  EXPECT_EQ(exclusive.Open(path.c_str(), A, 0, JQ_OPEN_EXISTING, 0x80), 1u);
}

TEST_F(FileTest, FileStatus) {
  std::string path = MakeFile("st.bin", 1234);
#if defined(_WIN32)
  __utimbuf64 times{1000000000, 1500000000};  // access, modification
  ASSERT_EQ(_utime64(path.c_str(), &times), 0);
#else
  // Both times lie far in the past, so the time of the test run cannot be mistaken for them.
  timespec times[2] = {{1000000000, 0}, {1500000000, 0}};  // access, modification
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
  JQFileStatus status{};
  ASSERT_EQ(CJQFile::GetFileStatus(path.c_str(), &status), 0);
  EXPECT_EQ(status.size, 1234);
  EXPECT_EQ(status.lastWriteTime, 1500000000);
#if defined(_WIN32)
  // Windows keeps the creation time apart; wine reports the modification time
  // where the Linux file system gives it no birth time.
  EXPECT_GE(status.creationTime, 1500000000);
#else
  EXPECT_GT(status.creationTime, 1500000000);  // birth or change time: now, not the set mtime
#endif
  // A missing file and a null path both give -1, where success gives 0.
  EXPECT_EQ(CJQFile::GetFileStatus(PathOf("missing").c_str(), &status), -1);
  EXPECT_EQ(CJQFile::GetFileStatus(nullptr, &status), -1);
}

TEST_F(FileTest, SPFileModes) {
  std::string path = MakeFile("sp.bin", 300);
  CSPFile file;
  ASSERT_EQ(file.Open(path.c_str(), 0), 1u);
  EXPECT_EQ(file.GetName(), path);
  EXPECT_EQ(file.GetSize(), 300u);
  // Unlike CJQFile, the distance from the end is used as given.
  EXPECT_EQ(file.Seek(-10, 0xFFFFFFFFu, JQ_FILE_END), 1u);
  unsigned char b[16];
  // The two words join to a 64-bit -10, so reading starts at 290 and only 10 of the 16 bytes
  // exist.
  EXPECT_EQ(file.Read(b, sizeof b), 10u);
  EXPECT_EQ(b[0], 290 % 251);
  EXPECT_EQ(file.Seek(-1, 0xFFFFFFFFu, JQ_FILE_BEGIN), 0u);  // before the start

  // Mode 5 closes the open file and opens nothing.
  EXPECT_EQ(file.Open(path.c_str(), 5), 0u);
  // The refused mode leaves the object closed, and in that state read, size and seek all return 0.
  EXPECT_EQ(file.Read(b, 1), 0u);
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_EQ(file.Seek(0, 0, JQ_FILE_BEGIN), 0u);
  CJQFile exclusive;
  // Full access without sharing is granted only if the handle from mode 0 was really released.
  EXPECT_EQ(exclusive.Open(path.c_str(), JQ_GENERIC_ALL, 0, JQ_OPEN_EXISTING, 0x80), 1u);
  exclusive.Close();

  ASSERT_EQ(file.Open(path.c_str(), 0), 1u);
  EXPECT_EQ(file.Close(), 1u);
  // Closing twice is allowed; the second call returns 0 because nothing was open, and the name is
  // empty by then.
  EXPECT_EQ(file.Close(), 0u);
  EXPECT_EQ(file.GetName(), "");

  std::string created = PathOf("created.bin");
  // This has to run before mode 4, while the file is still missing. Modes 3 and 2 are tried
  // afterwards on a file that exists.
  EXPECT_EQ(file.Open(created.c_str(), 1), 0u);  // mode 1 opens existing files only
  EXPECT_EQ(file.Open(created.c_str(), 4), 1u);  // mode 4 creates
  EXPECT_TRUE(fs::exists(created));
  EXPECT_EQ(file.Open(created.c_str(), 3), 1u);
  EXPECT_EQ(file.Open(created.c_str(), 2), 1u);
}

TEST_F(FileTest, OnlyRegularFilesOpen) {
#if defined(_WIN32)
  // A device named as a recording would never end.
  CJQFile file;
  EXPECT_EQ(file.Open("NUL", JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 0u);
  CSPFile spFile;
  EXPECT_EQ(spFile.Open("NUL", 0), 0u);
#else
  // A FIFO named as a recording would block its reader for ever.
  const std::string fifo = PathOf("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CJQFile file;
  // A plain read-only open of a FIFO waits for a writer, so the refusal has to come without such a
  // wait or the test would hang here.
  EXPECT_EQ(file.Open(fifo.c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 0u);
  CSPFile spFile;
  EXPECT_EQ(spFile.Open(fifo.c_str(), 0), 0u);
  // This device delivers zero bytes without end, so a reader waiting for the end of the file would
  // never finish.
  EXPECT_EQ(file.Open("/dev/zero", JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 0u);
#endif
}

TEST_F(FileTest, AFullDiskStopsWritesAndLeavesReads) {
  const std::string path = PathOf("full.bin");
  // Faults are keyed by path and can be set before the file exists; here the file may hold 10
  // bytes.
  jq_platform::SetReadFault(path, {jq_platform::ReadFaultKind::kDiskFullAt, 10});
  CJQFile file;
  ASSERT_EQ(file.Open(path.c_str(), JQ_GENERIC_ALL, 0, JQ_CREATE_ALWAYS, 0x80), 1u);
  EXPECT_EQ(file.Write("abcdef", 6), 6u);
  // Six bytes are already stored, so 10 - 6 = 4 of these still fit. The short count is the
  // caller's sign that the disk is full.
  EXPECT_EQ(file.Write("ghijkl", 6), 4u);  // what fits before the disk is full
  EXPECT_EQ(file.Write("m", 1), 0u);
  file.Seek(0, 0, JQ_FILE_BEGIN);
  char back[16] = {};
  // The limit applies to writing only: all 10 stored bytes, including the partly written piece,
  // come back.
  EXPECT_EQ(file.Read(back, sizeof back), 10u);
  EXPECT_EQ(std::string(back, 10), "abcdefghij");
  file.Close();
  // Faults are set outside the file object and outlive it, so they are removed before another test
  // runs.
  jq_platform::ClearReadFaults();
}

TEST_F(FileTest, ReadFaultsAndReadFull) {
  const std::string path = MakeFile("faulty.bin", 10000);
  std::vector<u8> buffer(10000);
  struct Case {
    jq_platform::ReadFault fault;
    u32 read;      // what one Read of 6000 bytes from offset 0 returns
    u32 readFull;  // what ReadFull of 10000 bytes from offset 0 returns
  };
  // An early end returns the 4000 bytes before it, while an error inside the requested range
  // returns 0 and not the bytes in front of it. With pieces of 1000, Read returns the first one
  // and ReadFull repeats until all 10000 are there.
  const Case cases[] = {
      {{jq_platform::ReadFaultKind::kEndAt, 4000}, 4000, 4000},
      {{jq_platform::ReadFaultKind::kErrorAt, 4000}, 0, 0},
      {{jq_platform::ReadFaultKind::kPieces, 1000}, 1000, 10000},
  };
  for (const Case& c : cases) {
    jq_platform::SetReadFault(path, c.fault);
    CJQFile file;
    ASSERT_EQ(file.Open(path.c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 1u);
    EXPECT_EQ(file.Read(buffer.data(), 6000), c.read);
    // The first Read may have moved the position, by 4000 or 1000 bytes, and ReadFull is to start
    // at offset 0.
    file.Seek(0, 0, JQ_FILE_BEGIN);
    EXPECT_EQ(file.ReadFull(buffer.data(), 10000), c.readFull);
    CSPFile spFile;
    ASSERT_EQ(spFile.Open(path.c_str(), 0), 1u);
    EXPECT_EQ(spFile.ReadFull(buffer.data(), 10000), c.readFull);
    // Cleared in each round, so that the next case and the reads after the loop meet no old fault.
    jq_platform::ClearReadFaults();
  }
  // Without faults every byte comes back, and reads past the end return what is there.
  CJQFile file;
  ASSERT_EQ(file.Open(path.c_str(), JQ_GENERIC_READ, JQ_FILE_SHARE_READ, JQ_OPEN_EXISTING, 0x80), 1u);
  file.Seek(9000, 0, JQ_FILE_BEGIN);
  // Only 10000 - 9000 = 1000 bytes remain, so ReadFull stops at the end of the file with a short
  // count.
  EXPECT_EQ(file.ReadFull(buffer.data(), 5000), 1000u);
  EXPECT_EQ(buffer[0], static_cast<u8>(9000 % 251));
}

}  // namespace
