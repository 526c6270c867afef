// remux: the indexed frames written without re-encoding into MP4 or Matroska.
#include <algorithm>
#include <chrono>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_export.h"
#include "tools/jqfs_ffmpeg.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_remux.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

constexpr uint32_t kNoTime = 0xFFFFFFFFu;

// Three markers each make a frame undated: the all-ones time, time zero and year zero. Such frames
// are placed by their offset in the file, since their time means nothing.
bool Dated(const JQ_FRAME_INFO& f) { return f.time != kNoTime && f.time != 0 && f.year != 0; }
// Milliseconds since the epoch of the time field. The widening comes before the multiplication,
// which would overflow 32 bits, and the remainder keeps an odd millisecond value inside its
// second: time 100 with millisecond 1250 gives 100250.
uint64_t EntryMs(const JQ_INDEX_ENTRY& e) {
  return static_cast<uint64_t>(e.info.time) * 1000 + e.info.millisecond % 1000;
}

// The frames to write: dated frames within [startMs, toMs), and the undated
// ones between the first and the last of those in the file.
struct Selection {
  // The defaults accept every entry, so a Selection that SelectSpan leaves alone stands for the
  // whole recording. Times are half-open (toMs is outside), while both offsets are inside.
  uint64_t startMs = 0, toMs = UINT64_MAX;
  uint64_t firstOffset = 0, lastOffset = UINT64_MAX;
  size_t entries = 0;        // entries selected
  uint64_t videoFrames = 0;  // video entries selected from the first key frame on, stills aside
  bool Holds(const JQ_INDEX_ENTRY& e) const {
    // The offsets are tested first and for dated frames too; an undated frame that passes is taken
    // on its position alone.
    if (e.fileOffset < firstOffset || e.fileOffset > lastOffset) return false;
    if (!Dated(e.info)) return true;
    const uint64_t ms = EntryMs(e);
    return ms >= startMs && ms < toMs;
  }
};

// The span of --from and --to: it begins at the key frame at or before
// --from, so that the file's first picture decodes.
bool SelectSpan(const Recording& rec, const RemuxOptions& o, Selection* sel) {
  // With neither option the defaults stay, which also keeps undated frames that lie before the
  // first dated one.
  if (o.from.empty() && o.to.empty()) return true;
  std::string why;
  uint64_t fromMs = 0;
  if (!o.from.empty()) {
    // TimeInRecording checks the text and reports what is wrong with it, but yields whole seconds.
    // The text is then parsed again for its milliseconds, with the whole second as the fallback.
    const std::optional<uint32_t> from = TimeInRecording(rec, o.from, "--from");
    if (!from) return false;
    fromMs = ParseTimeMs(o.from, rec.start, &why).value_or(uint64_t{*from} * 1000);
  }
  if (!o.to.empty()) {
    const std::optional<uint32_t> to = TimeInRecording(rec, o.to, "--to");
    if (!to) return false;
    sel->toMs = ParseTimeMs(o.to, rec.start, &why).value_or(uint64_t{*to} * 1000);
    // Equal times are refused as well, because the end is exclusive and the span would be empty.
    // Without --from, fromMs is still 0 here.
    if (sel->toMs <= fromMs) {
      Error("--to " + o.to + " is not after --from " + (o.from.empty() ? FormatLocal(rec.start) : o.from));
      return false;
    }
  }
  std::optional<uint64_t> key;
  // Looks through the whole index for the key frame with the latest time, not the last one in the
  // file, as time may go back in a recording. For a --from at 10500 ms and key frames at 8000,
  // 10000 and 12000, the span begins at 10000.
  for (size_t i = 0; i < rec.Count() && !o.from.empty(); ++i) {
    const JQ_INDEX_ENTRY e = rec.Entry(i);
    if (IsKey(e) && Dated(e.info) && EntryMs(e) <= fromMs && (!key || EntryMs(e) > *key)) key = EntryMs(e);
  }
  // When no key frame lies at or before --from, the span begins at --from itself; without --from
  // that is 0.
  sel->startMs = key.value_or(fromMs);
  // The file range of the dated frames in the span.
  std::optional<uint64_t> first, last;
  // Must follow the choice of startMs, so that the range reaches back to the key frame. Holds uses
  // the two offsets to decide which undated frames belong to the span.
  for (size_t i = 0; i < rec.Count(); ++i) {
    const JQ_INDEX_ENTRY e = rec.Entry(i);
    if (!Dated(e.info) || EntryMs(e) < sel->startMs || EntryMs(e) >= sel->toMs) continue;
    if (!first) first = e.fileOffset;
    last = e.fileOffset;
  }
  if (!first) {
    Error("the span " + (o.from.empty() ? FormatLocal(rec.start) : o.from) + " to " +
          (o.to.empty() ? FormatLocal(rec.end) : o.to) + " holds no frame");
    return false;
  }
  sel->firstOffset = *first;
  sel->lastOffset = *last;
  return true;
}

// An absent time becomes JSON null; otherwise the milliseconds are cut off, not rounded.
nlohmann::json TimeJson(const std::optional<uint64_t>& ms) {
  if (!ms) return nullptr;
  return FormatLocal(static_cast<uint32_t>(*ms / 1000));
}

}  // namespace

int RunRemux(const GlobalOptions& g, const RemuxOptions& o) {
  // The output is checked before the work.
  if (IsStandardOutput(o.output)) {
    Error("remux: the containers are finished by seeking back; name a file with -o");
    return kExitError;
  }
  const std::string container = Remuxer::ContainerOf(o.output);
  if (container.empty()) {
    Error(o.output + ": name the output .mp4 or .mkv (the name decides the container)");
    return kExitError;
  }
  if (!OutputAllowed(o.output, o.file)) return kExitError;
  QuietLibraries();
  // The session keeps a pointer to the module, so the module is declared first and destroyed last.
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();

  Selection sel;
  if (!SelectSpan(rec, o, &sel)) return kExitError;
  RemuxPlan plan;
  bool sawKey = false;
  // One pass over the index gathers what Open needs to know about the streams before any frame is
  // handed over, and the counts that the progress and the warnings are measured against.
  for (size_t i = 0; i < rec.Count(); ++i) {
    const JQ_INDEX_ENTRY e = rec.Entry(i);
    if (!sel.Holds(e)) continue;
    ++sel.entries;
    if (e.info.frameType == kVideo && !IsStillPicture(e.info)) {
      // The first selected key frame describes the video stream. Video frames before it cannot be
      // decoded and are not expected in the output: of two delta frames, a key frame and two more
      // delta frames, videoFrames counts 3 while entries counts 5.
      if (!plan.video && IsKey(e)) plan.video = e.info;
      sawKey = sawKey || IsKey(e);
      // sawKey turns true only once plan.video is set, so the dereference has a value. Frames of
      // another codec than the first key frame's are not counted.
      if (sawKey && e.info.encodeType == plan.video->encodeType) ++sel.videoFrames;
    } else if (e.info.frameType == kAudio && !plan.audio && !o.noAudio) {
      plan.audio = e.info;
    }
    // The first dated entry of any type gives the creation time, not only a video frame.
    if (!plan.creationTime && Dated(e.info)) plan.creationTime = e.info.time;
  }
  if (plan.audio) plan.audioLaw = Details(rec).audioCodecName;

  Remuxer remuxer;
  std::string error;
  bool audioRefused = false;
  if (!remuxer.Open(o.output, plan, &error, &audioRefused)) {
    // Only a refusal of the audio has a way out by options; Matroska is suggested just when the
    // output is MP4.
    if (audioRefused) {
      Error(o.output + ": " + error + (container == "mp4" ? "; write .mkv instead, or" : ";") +
            " give --no-audio to leave the audio out");
    } else {
      Error(o.output + ": " + error);
    }
    return kExitError;
  }

  const auto started = std::chrono::steady_clock::now();
  ExportProgress progress;
  // Runs for each entry the export hands over. It applies the same Holds test as the counting
  // pass, so that the totals compare like with like.
  const ExportHandler handler = [&](const JQ_INDEX_ENTRY& e, ExportProgress* p) {
    // Nothing beyond the last offset can be selected, so the export may end early. Without a span
    // lastOffset is the largest value and this is not reached.
    if (e.fileOffset > sel.lastOffset) {
      p->done = true;
      return;
    }
    if (!sel.Holds(e)) return;
    p->bytes += e.info.frameLength;
    std::string why;
    if (!remuxer.Add(e, &why)) p->error = why;
  };
  if (DriveExport(&session, "remuxing", sel.entries, handler, &progress) != kExitOk) return kExitError;
  // A failed Add is carried out of the handler in progress.error; the output is then abandoned
  // instead of finished.
  if (!progress.error.empty()) {
    remuxer.Abandon();
    Error("remux: " + progress.error);
    return kExitError;
  }
  if (!remuxer.Finish(&error)) {
    Error("remux: " + error);
    return kExitError;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const RemuxTotals& t = remuxer.Totals();
  // Ending early at the span's end sets done and is expected. Otherwise fewer entries than the
  // index holds means that frames are missing, which is a warning and not a failure.
  if (!progress.done && progress.entries < rec.Count()) {
    Warning(Format("remux: the plug-in handed over %llu of %zu indexed frames",
                   static_cast<unsigned long long>(progress.entries), rec.Count()));
  }
  // The comparison also keeps the unsigned subtraction from wrapping. With 1500 frames expected
  // and 1498 packets written, 2 are reported.
  if (t.videoPackets < sel.videoFrames) {
    Warning(Format("remux: %llu of %llu video frames could not be written",
                   static_cast<unsigned long long>(sel.videoFrames - t.videoPackets),
                   static_cast<unsigned long long>(sel.videoFrames)));
  }
  const double duration = static_cast<double>(t.durationUs) / 1e6;
  std::string streams;
  if (plan.video) streams += Format("%llu video packets", static_cast<unsigned long long>(t.videoPackets));
  if (plan.audio) {
    streams += Format("%s%llu audio packets", streams.empty() ? "" : ", ",
                      static_cast<unsigned long long>(t.audioPackets));
  }
  Info(Format("wrote %s: %s, %s, %.3f s, %s in %.2f s", o.output.c_str(),
              container == "mp4" ? "MP4" : "Matroska", streams.c_str(), duration,
              HumanBytes(static_cast<double>(t.outputBytes)).c_str(), seconds));
  if (t.gaps > 0) Info("the timestamps keep " + Plural(t.gaps, "gap", "gaps") + " of the recording");
  if (t.timeBack > 0) {
    Info("time goes back " + Plural(t.timeBack, "time", "times") + " in the recording; the timestamps go on");
  }
  if (o.noAudio && rec.summary.audio > 0) Info("left the audio out (--no-audio)");
  if (plan.audio && CodecName(kAudio, plan.audio->encodeType) == "g711" && plan.audioLaw != "pcm_alaw" &&
      plan.audioLaw != "pcm_mulaw") {
    Info("the bytes do not tell the G.711 law clearly; the audio was written as A-law");
  }

  if (o.json) {
    const IndexSummary& s = rec.summary;
    nlohmann::json j;
    j["file"] = rec.file.path;
    j["output"] = o.output;
    j["container"] = container;
    j["start"] = TimeJson(t.firstMs);
    j["end"] = TimeJson(t.lastMs);
    j["duration_seconds"] = duration;
    // A stream that was not written is null rather than an object of zeros. Packets beside
    // frames_in_span show how many frames did not make it.
    j["video"] = plan.video ? nlohmann::json{{"codec_name", remuxer.VideoCodecName()},
                                             {"width", plan.video->width},
                                             {"height", plan.video->height},
                                             {"frame_rate", plan.video->frameRate},
                                             {"packets", t.videoPackets},
                                             {"bytes", t.videoBytes},
                                             {"frames_in_span", sel.videoFrames}}
                            : nlohmann::json(nullptr);
    j["audio"] = plan.audio ? nlohmann::json{{"codec_name", remuxer.AudioCodecName()},
                                             {"sample_rate", plan.audio->sampleRate},
                                             {"channels", plan.audio->channels},
                                             {"packets", t.audioPackets},
                                             {"bytes", t.audioBytes}}
                            : nlohmann::json(nullptr);
    // True only when there was audio to leave out, not merely because the option was given.
    j["audio_left_out"] = o.noAudio && s.audio > 0;
    j["frames_left_out"] = t.leftOut;
    j["gaps"] = t.gaps;
    j["time_back"] = t.timeBack;
    j["output_bytes"] = t.outputBytes;
    j["seconds"] = seconds;
    WriteJson(j);
  }
  return kExitOk;
}

}  // namespace jqfs
