/*
 * Takes a recording from a path to a finished index whose bytes lie in memory or in the save
 * file's own pages. Session::Index checks the input, creates a plug-in instance and then scans
 * through WaitForIndex or hands over a saved index through LoadSavedIndex, which goes on to
 * WaitForIndex when that index is unfinished. ReadBack then fetches and summarises the bytes, and
 * ReportDamage warns from that summary, so the two must run in this order. The steps share rec_,
 * filled in as they go, and the listener behind source_->Events(), where results and the time
 * range arrive.
 */
#include "tools/jqfs_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "tools/jqfs_output.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

using Clock = std::chrono::steady_clock;
// Longest single wait in WaitForIndex, and so roughly how long an interrupt can go unnoticed.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Drawing is rarer than polling because each redraw may run the key-frame search of IndexedBytes.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// Places where the timeline breaks warned of one by one; the rest are counted.
constexpr size_t kMaxJumpWarnings = 5;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Bytes indexed so far: the end of the latest key frame in the queue, found by
// searching the key-frame map over the time range (GetKeyFrame answers for
// every time between the first key frame and the last indexed frame).
std::optional<uint64_t> IndexedBytes(IJQFileSource* source, uint32_t start, uint32_t end) {
  if (end < start) return std::nullopt;
  JQ_INDEX_ENTRY* found = source->GetKeyFrame(start);
  if (found == nullptr) return std::nullopt;
  // Throughout the loop found is the answer for lo, and times above hi have been ruled out, so
  // found is the latest key frame once lo and hi meet.
  uint32_t lo = start, hi = end;
  while (lo < hi) {
    // Rounded up so that the range shrinks on each pass: with lo 5 and hi 6, mid is 6. Rounded
    // down it would be 5, and lo = mid would then loop forever.
    const uint32_t mid = lo + (hi - lo + 1) / 2;
    JQ_INDEX_ENTRY* e = source->GetKeyFrame(mid);
    if (e != nullptr) {
      found = e;
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  // Frames after that key frame are not counted, so progress lags a little: a key frame of 500
  // bytes at offset 4000 gives 4500.
  return found->fileOffset + found->info.frameLength;
}

}  // namespace

// Fills *out only after the last check has passed; on an error it is left as it was. The size and
// modification time kept here are what LoadSavedIndex compares with the head of a saved index.
int CheckInputFile(const std::string& path, InputFile* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    Error(path + ": " + std::strerror(errno));
    return kExitError;
  }
  if (S_ISDIR(st.st_mode)) {
    Error(path + ": is a directory");
    return kExitError;
  }
  if (!S_ISREG(st.st_mode)) {
    Error(path + ": not a regular file");
    return kExitError;
  }
  // stat succeeds without permission to read, so the file is opened once to find out. The
  // regular-file test has to come first, because opening a FIFO for reading would block until a
  // writer appears.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error(path + ": " + std::strerror(errno));
    return kExitError;
  }
  close(fd);
  if (st.st_size == 0) {
    Error(path + ": the file is empty");
    return kExitError;
  }
  out->path = path;
  out->size = static_cast<uint64_t>(st.st_size);
  out->modifyTime = static_cast<int64_t>(st.st_mtime);
  return kExitOk;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the files themselves, so hard links and symbolic links to one file match. When
  // neither path exists this reports an error through ec, and the comparison by name below
  // decides.
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  // Names of files that do not exist yet: equal once absolute and normal,
  // with links in the existing part of the path resolved.
  const std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  // A path that cannot be resolved counts as different from the other.
  if (ec) return false;
  const std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return !ec && pa == pb;
}

// Compares the spelling alone, so a real file named "-" can still be written as "./-".
bool IsStandardOutput(const std::string& path) {
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char holds for bytes above 127 where
  // char is signed; hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Tests the folder and creates nothing, so a bad output path is reported without touching a file.
// The write itself can still fail later, for instance on a full disk or on an existing file that
// is write-protected.
bool OutputWritable(const std::string& path) {
  if (IsStandardOutput(path)) return true;
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare name such as "out.png" has an empty parent path, which stat would refuse; it means the
  // current folder.
  if (dir.empty()) dir = ".";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    Error(path + ": cannot write in " + dir.string() + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    Error(path + ": cannot write in " + dir.string() + ": " + std::strerror(ENOTDIR));
    return false;
  }
  if (access(dir.c_str(), W_OK) != 0) {
    Error(path + ": cannot write in " + dir.string() + ": " + std::strerror(errno));
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    Error(path + ": is a directory");
    return false;
  }
  return true;
}

bool WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  if (IsStandardOutput(path)) {
    // The flush is part of the test: data still sitting in the buffer has not been written, and
    // its failure would otherwise go unreported here.
    if (DataWriteBytes(bytes.data(), bytes.size()) && std::fflush(Data()) == 0) return true;
    *error = "standard output: write failed: " + std::string(std::strerror(errno));
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer and sets the failure state if that does not work. Testing
  // the stream before the close would miss a disk that fills up on the last bytes.
  out.close();
  if (!out) {
    *error = path + ": write failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

int OpenModule(const std::string& modulePath, Module* module, bool* timerStarted) {
  std::string error;
  if (!module->Load(modulePath, &error)) {
    Error(error);
    return kExitError;
  }
  Verbose("module: " + module->Path());
  *timerStarted = module->Startup();
  // A missing timer is no error for the exit code, since indexing works without it; the caller
  // learns of it through *timerStarted.
  if (!*timerStarted) Verbose("the plug-in could not start its media timer; playback is not available");
  return kExitOk;
}

void Session::Say(const std::string& message) const {
  if (announce_) {
    Info(message);
  } else {
    Verbose(message);
  }
}

int Session::Index(const std::string& path, const std::string& savedIndexPath) {
  if (CheckInputFile(path, &rec_.file) != kExitOk) return kExitError;
  rec_.formatInfo = RecognisedFormat(path);
  rec_.format = rec_.formatInfo.name;
  source_ = std::make_unique<Source>(module_);
  if (!source_->ok()) {
    Error("the plug-in could not create a source instance");
    return kExitError;
  }
  // The listener is cleared before StartIndex, because a result may be reported inside that call
  // and a later reset would lose it.
  source_->Events().Reset();
  source_->File()->SetFileName(path.c_str());
  if (!savedIndexPath.empty()) {
    const int loaded = LoadSavedIndex(savedIndexPath);
    if (loaded != kExitOk) return loaded;
  } else {
    if (source_->File()->StartIndex() == 0) {
      Error(path + ": the plug-in could not start indexing");
      return kExitError;
    }
    const int waited = WaitForIndex();
    if (waited != kExitOk) return waited;
  }
  const int read = ReadBack();
  if (read != kExitOk) return read;
  ReportDamage();
  return kExitOk;
}

// Refuses a misfit in stages, each relying on the one before: the shape is checked before the head
// is decoded, the head before the entries, and the entries before the plug-in gets them. Messages
// name the saved file, so the user does not suspect the recording.
int Session::LoadSavedIndex(const std::string& savedPath) {
  InputFile saved;
  if (CheckInputFile(savedPath, &saved) != kExitOk) return kExitError;
  const std::string misfit = savedPath + ": the saved index does not fit this recording; index again";
  // SetIndex takes its length as 32 bits, so a larger file has to be refused before the cast below
  // cuts its size short. By shape, 280 bytes (40 + 2 * 120) fit and 300 do not.
  if (!SavedIndexShapeOk(saved.size) || saved.size > std::numeric_limits<uint32_t>::max()) {
    Error(misfit + " (" + std::to_string(saved.size) +
          " bytes is not a 40-byte head and whole 120-byte entries)");
    return kExitError;
  }
  std::vector<uint8_t> bytes(saved.size);
  {
    std::ifstream in(savedPath, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Covers a file that could not be opened as well as one that shrank after the check: gcount is
    // then below saved.size, which CheckInputFile has made sure is not 0.
    if (static_cast<uint64_t>(in.gcount()) != saved.size) {
      Error(savedPath + ": could not be read: " + std::strerror(errno));
      return kExitError;
    }
  }
  const JQ_FILE_DESC head = DecodeHead(bytes.data());
  if (head.indexFinished != 0 && head.indexFinished != 1) {
    Error(misfit + " (its head is not that of a saved index)");
    return kExitError;
  }
  // Both must match exactly, so a recording that was merely touched, with the same bytes but a new
  // modification time, needs a new index.
  if (head.fileSize != rec_.file.size || head.modifyTime != rec_.file.modifyTime) {
    Error(savedPath + " does not fit " + rec_.file.path + ": it was made for a file of " +
          std::to_string(head.fileSize) + " bytes modified " +
          FormatLocal(static_cast<uint32_t>(head.modifyTime)) + ", this one has " +
          std::to_string(rec_.file.size) + " bytes modified " +
          FormatLocal(static_cast<uint32_t>(rec_.file.modifyTime)) + "; index the file again");
    return kExitError;
  }
  // The plug-in takes the entries as they are: check that they can describe
  // this file before they are used, so damage is never blamed on the recording.
  const std::string why = SavedIndexMisfit(bytes, rec_.file.size);
  if (!why.empty()) {
    Error(misfit + " (" + why + ")");
    return kExitError;
  }
  const auto started = Clock::now();
  if (source_->File()->SetIndex(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0) {
    Error(savedPath + ": the plug-in refused the saved index");
    return kExitError;
  }
  if (source_->File()->StartIndex() == 0) {
    Error(rec_.file.path + ": the plug-in could not start indexing");
    return kExitError;
  }
  // Set for finished and unfinished indexes alike; ReadBack then leaves out its "indexed ...
  // frames" message.
  rec_.fromSavedIndex = true;
  if (head.indexFinished != 0) {
    // A finished index that fits is accepted inside StartIndex, without a scan.
    const std::optional<Listener::Result> r = source_->Events().ResultNow();
    // Acceptance is a successful result that did not come from the worker. No result yet, or one
    // from the worker, means the plug-in has turned to scanning, so it is stopped before the error
    // is reported.
    if (!r || r->fromWorker != 0 || r->ok != 1) {
      source_->File()->StopIndex();
      Error(savedPath + " does not fit " + rec_.file.path +
            ": the plug-in did not accept it (the file's creation time differs); index the file again");
      return kExitError;
    }
    rec_.indexSeconds = SecondsSince(started);
    Say("loaded the saved index " + savedPath + " (no scan)");
    return kExitOk;
  }
  // An unfinished index resumes scanning from its last key frame.
  Info("the saved index " + savedPath + " is unfinished; indexing the rest");
  // WaitForIndex starts its own clock, so indexSeconds covers the remaining scan and not the
  // loading.
  return WaitForIndex();
}

// Polls the listener until a result arrives or the user interrupts. Between waits it announces the
// time range, at most once, and redraws the progress line; the range is looked at before the
// result ends the loop, so a short scan that reports both together is still announced.
int Session::WaitForIndex() {
  IJQFileSource* fs = source_->File();
  const auto started = Clock::now();
  // Set one interval back so that the first pass may draw at once.
  auto lastDraw = started - kRedrawInterval;
  LiveLine line;
  std::optional<Listener::Result> result;
  // Wait for the time range too until it has been reported.
  bool awaitRange = rangeHandler_ && !rangeAnnounced_;
  for (;;) {
    result = source_->Events().WaitResult(kPollInterval, awaitRange);
    if (awaitRange && source_->Events().TimeRange()) {
      awaitRange = false;
      // Nothing is printed early for a file that turned out unindexable.
      if (!result || result->ok != 0) {
        // The progress line is removed first, or the handler's output would be appended to it.
        line.Clear();
        AnnounceRange();
      }
    }
    if (result) break;
    if (g_interrupted.load()) {
      line.Clear();
      // The scan is still running at this point and has to be stopped before the session is given
      // up.
      fs->StopIndex();
      Error("interrupted");
      return kExitError;
    }
    if (LiveProgress() && Clock::now() - lastDraw >= kRedrawInterval) {
      lastDraw = Clock::now();
      const double elapsed = SecondsSince(started);
      std::string text = "indexing";
      const std::optional<std::pair<uint32_t, uint32_t>> range = source_->Events().TimeRange();
      std::optional<uint64_t> done;
      // The search needs a time range to work in. Until there is one with a key frame in it, only
      // the elapsed time is shown.
      if (range) done = IndexedBytes(fs, range->first, range->second);
      if (done && rec_.file.size > 0) {
        // Capped at the file size, since a damaged entry can claim an end beyond the file.
        const double bytes = static_cast<double>(std::min(*done, rec_.file.size));
        text += ProgressText(bytes / static_cast<double>(rec_.file.size), bytes, elapsed);
      } else {
        text += "  elapsed " + FormatClock(elapsed);
      }
      line.Show(text);
    }
  }
  line.Clear();
  rec_.indexSeconds = SecondsSince(started);
  if (result->ok == 0) {
    ReportUnindexable();
    return kExitError;
  }
  return kExitOk;
}

// What the file is, when the plug-in could not index it: a format the
// library recognises but has no file index for, or none at all.
void Session::ReportUnindexable() {
  const FormatName& f = rec_.formatInfo;
  // Here the format is known and has a file parser, so the parser found nothing to use. A key of 0
  // means the format was not recognised at all.
  if (f.key != 0 && f.fileParser) {
    Error(rec_.file.path + ": " + f.title + " (" + f.name + "): the plug-in found no usable frame in it");
  } else if (f.key != 0) {
    Error(rec_.file.path + ": " + f.title + " (" + f.name +
          "): this plug-in recognises the format but does " +
          (f.streamOnly ? "not index it (it reads such bytes on stream handles only)"
                        : "not index it (its file parser is not in this build)"));
  } else if (LooksLikeAnnexB(rec_.file.path)) {
    Error(rec_.file.path +
          ": raw H.264 Annex B: not a recording in any format the plug-in can index (it reads H.264 inside "
          "recordings, not on its own)");
  } else {
    Error(rec_.file.path + ": not a recording in any format the plug-in can index");
  }
}

// The time range as GetTimeRange will answer it: known when not both 0 and
// not backwards. Without one there is nothing to say early.
void Session::AnnounceRange() {
  const std::optional<std::pair<uint32_t, uint32_t>> range = source_->Events().TimeRange();
  // A range of 0 to 50 passes, while 0 to 0 and 100 to 90 are dropped. A dropped range is not
  // tried again by WaitForIndex; ReadBack still asks for the final one.
  if (!range || (range->first == 0 && range->second == 0) || range->second < range->first) return;
  rangeAnnounced_ = true;
  rec_.start = range->first;
  rec_.end = range->second;
  rec_.hasRange = true;
  // The handler sees rec_ half filled: the saved bytes, head and summary come with ReadBack, which
  // also replaces this range with the plug-in's final answer.
  rangeHandler_(rec_);
}

// Room for the size bytes of GetIndex: the --save file's own pages when it
// can be mapped, else memory of ours (*writeAfter: write it out afterwards).
bool Session::HoldIndex(uint32_t size, bool* writeAfter) {
  *writeAfter = IsStandardOutput(saveTo_);
  // With no save path the bytes go to memory and *writeAfter stays false; for standard output,
  // which is never mapped, they go to memory and it is true.
  if (!saveTo_.empty() && !*writeAfter) {
    std::string error;
    switch (rec_.saved.MapFile(saveTo_, size, &error)) {
      case SavedBlock::MapResult::kMapped:
        return true;
      case SavedBlock::MapResult::kFailed:
        Error(error);
        return false;
      case SavedBlock::MapResult::kNotMappable:
        *writeAfter = true;
        break;
    }
  }
  if (!rec_.saved.Allocate(size)) {
    Error(Format("%s: no memory for an index of %u bytes", rec_.file.path.c_str(), size));
    return false;
  }
  return true;
}

// Asks GetIndex twice, first without a buffer for the size and then for the bytes. HoldIndex in
// between decides where they land; when that is the mapped save file, the second call already
// writes it.
int Session::ReadBack() {
  IJQFileSource* fs = source_->File();
  uint32_t size = 0;
  // Anything shorter than a head and one entry holds no frame.
  if (fs->GetIndex(nullptr, &size) != 1 || size < kSavedHeadBytes + kSavedEntryBytes) {
    std::string hint;
    if (rec_.formatInfo.key != 0) hint = " (the data is " + rec_.formatInfo.title + ")";
    Error(rec_.file.path + ": no usable frame found" + hint);
    return kExitError;
  }
  bool writeAfter = false;
  if (!HoldIndex(size, &writeAfter)) return kExitError;
  uint32_t asked = size;
  if (fs->GetIndex(rec_.saved.data(), &asked) != 1) {
    Error(rec_.file.path + ": the plug-in did not hand out its index");
    return kExitError;
  }
  if (writeAfter) {
    std::string error;
    if (!WriteFileBytes(saveTo_, rec_.saved.Bytes(), &error)) {
      Error(error);
      return kExitError;
    }
  }
  rec_.head = DecodeHead(rec_.saved.data());
  rec_.summary = Summarize(rec_.saved.Bytes(), rec_.file.size, FramesTileFile(rec_.format));
  rec_.hasRange = fs->GetTimeRange(&rec_.start, &rec_.end) == 1;
  // A load too quick for the clock to measure would divide by zero; the rate then stays 0.
  if (rec_.indexSeconds > 0) rec_.bytesPerSecond = static_cast<double>(rec_.file.size) / rec_.indexSeconds;
  if (!rec_.fromSavedIndex) {
    Say(Format("indexed %zu frames, %s in %.2f s (%.1f MB/s)", rec_.Count(),
               HumanBytes(static_cast<double>(rec_.file.size)).c_str(), rec_.indexSeconds,
               rec_.bytesPerSecond / 1e6));
  }
  return kExitOk;
}

// Damage does not change the exit code: the usable frames have been indexed, and the user is told
// what is missing.
void Session::ReportDamage() {
  const IndexSummary& s = rec_.summary;
  const std::string& path = rec_.file.path;
  if (s.outsideEntries > 0) {
    Warning(path + ": " + Plural(s.outsideEntries, "index entry", "index entries") + " lie outside the file");
  }
  if (s.skippedBytes > 0) {
    std::string lead;
    if (s.leadBytes > 0) {
      lead =
          Format(", %llu of them before the first key frame", static_cast<unsigned long long>(s.leadBytes));
    }
    // The file size cannot be 0 here, as CheckInputFile refuses empty files. 5000 bytes skipped
    // out of 200000 print as 2.50%.
    Warning(Format("%s: %llu bytes (%.2f%%) in %s hold no usable frame and were skipped%s", path.c_str(),
                   static_cast<unsigned long long>(s.skippedBytes),
                   100.0 * static_cast<double>(s.skippedBytes) / static_cast<double>(rec_.file.size),
                   Plural(s.damagedRegions, "damaged region", "damaged regions").c_str(), lead.c_str()));
  }
  if (s.missingFrames > 0) {
    Warning(Format("%s: %s missing by sequence number (%s)", path.c_str(),
                   Plural(s.missingFrames, "video frame", "video frames").c_str(),
                   Plural(s.sequenceGaps, "gap", "gaps").c_str()));
  }
  // A concatenated recording or a clock that was reset: each place, with its offset and time.
  size_t shown = 0;
  for (const Region& r : s.regions) {
    if (r.kind != Region::Kind::kTimeBack && r.kind != Region::Kind::kSequenceRestart) continue;
    // The sixth place ends the loop, so shown cannot serve as the total; the summary's own
    // counters do that below. With 8 places, 5 are described and the last warning says 3 more.
    if (++shown > kMaxJumpWarnings) break;
    const JQ_INDEX_ENTRY e = rec_.Entry(r.entry);
    if (r.kind == Region::Kind::kTimeBack) {
      Warning(Format(
          "%s: time goes back by %.3f s at offset %llu, to %s (joined recordings or a reset clock)",
          path.c_str(), r.seconds, static_cast<unsigned long long>(r.offset), FrameTimeText(e.info).c_str()));
    } else {
      Warning(Format("%s: video sequence numbers start again at offset %llu, at %s (joined recordings?)",
                     path.c_str(), static_cast<unsigned long long>(r.offset), FrameTimeText(e.info).c_str()));
    }
  }
  const uint64_t jumps = s.timeJumps + s.sequenceRestarts;
  if (jumps > kMaxJumpWarnings) {
    Warning(Format("%s: %llu more places where time goes back or sequence numbers restart (see jqfs info)",
                   path.c_str(), static_cast<unsigned long long>(jumps - kMaxJumpWarnings)));
  }
}

int LoadAndIndex(const GlobalOptions& g, const std::string& file, Module* module, Session* session) {
  bool timer = false;
  // The timer's state is dropped here; a caller that needs playback has to call OpenModule itself
  // to learn it.
  if (OpenModule(g.module, module, &timer) != kExitOk) return kExitError;
  return session->Index(file, g.savedIndex);
}

}  // namespace jqfs
