// jqfs: the command-line host of the file source plug-in.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace {

// The text is fixed, not built from kExitOk, kExitWarnings and kExitError, so a change to those
// constants must be made here too. It ends without a newline, and whatever is appended to it
// brings its own.
constexpr const char* kExitCodes =
    "Exit codes: 0 success; 1 finished with warnings (for example damaged data skipped); 2 error.\n"
    "TIME is a local date and time (\"2017-07-03 11:10:37\"), a time of day on the recording's first day "
    "(\"11:10:40\") or an offset from the start (\"30\", \"+30.5\", \"+30s\", \"+1:30\").";

// Checked TIME arguments are placed against a nominal start here; their place
// in the recording is checked once it is indexed.
constexpr uint32_t kNominalStart = 1000000000;

// Options of the top level that take a value.
const std::set<std::string> kValueOptions = {"-v", "--verbosity", "--module", "--index"};

// The first word that is neither an option nor an option's value: what the
// user meant as the subcommand.
std::string FirstWord(int argc, char** argv) {
  // The scan works on the raw arguments because it is needed just when parsing has failed. With
  // "jqfs -v quiet inof a.rec" the option "-v" also skips "quiet", and "inof" is returned.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.empty() || a[0] == '-') {
      // The form "--verbosity=quiet" is one argument and is not in the set, so nothing after it is
      // skipped. A new top-level option that takes a value must be added to kValueOptions, or its
      // value would pass for the subcommand.
      if (kValueOptions.count(a) != 0) ++i;
      continue;
    }
    return a;
  }
  // An empty result makes the caller fall back to the parser's own message.
  return "";
}

// Reads argv directly so that the answer is known even when parsing fails or throws. Only the
// exact word counts, wherever it stands.
bool AskedForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// Finds the module file and takes its version from the file name, so the module is not loaded for
// this. A missing module still gives a text, with a hint in place of the path.
std::string VersionText(const std::string& explicitModule) {
  std::string text = std::string("jqfs ") + JQ_FILESOURCE_VERSION;
  const std::string module = jqfs::FindModule(explicitModule);
  if (module.empty()) return text + "\nmodule: not found (name it with --module PATH)";
  const std::string version = jqfs::ModuleVersion(module);
  return text + "\nmodule: " + module + " (version " + (version.empty() ? "unknown" : version) + ")";
}

// Declared early because main comes before the definition. Both unnamed namespace blocks are the
// same namespace within this file, so this names the function defined below.
int Main(int argc, char** argv);

// Appended to the top-level footer only when kHaveFfmpeg is false.
constexpr const char* kNoFfmpegNote =
    "This jqfs was built without FFmpeg's libraries (libavformat, libavcodec, libswscale): the remux "
    "subcommand and PNG/JPEG previews are not in it.";

// Holds true only because of app.fallthrough() in Main, which lets a subcommand pass options it
// does not know up to the top level. The leading newline separates it from kExitCodes.
constexpr const char* kGlobalNote =
    "\nThe options -v, --no-progress, --module and --index of 'jqfs --help' go before or after the "
    "subcommand.";

}  // namespace

// Wraps Main so that every way out yields an exit code, and adds the JSON error document when it
// is needed. The document goes out only if no data was written, since a second one would spoil
// output already begun.
int main(int argc, char** argv) {
  // Nothing may end in an uncaught exception: it is reported as an error.
  const bool json = AskedForJson(argc, argv);
  // Starting from the error code means that an exception, which skips the assignment below, still
  // exits with 2.
  int code = jqfs::kExitError;
  try {
    code = Main(argc, argv);
  } catch (const std::exception& e) {
    jqfs::Error(std::string("internal error: ") + e.what());
  } catch (...) {
    jqfs::Error("internal error");
  }
  // With --json, an error is a document too, so a reader never sees an empty stream.
  if (code == jqfs::kExitError && json && !jqfs::DataWritten()) {
    // FirstError keeps the earliest message, which is nearer to the cause than later ones. The
    // document has the shape {"error": {"message": "...", "exit_code": 2}}.
    const std::string message = jqfs::FirstError().empty() ? "failed" : jqfs::FirstError();
    jqfs::WriteJson({{"error", {{"message", message}, {"exit_code", code}}}});
  }
  // Data() is plain stdout when Main returned before routing, for example after a parse error, so
  // this flush serves both cases.
  std::fflush(jqfs::Data());
  return code;
}

namespace {

// Declares the options, parses, checks what the parser cannot, routes standard output and then
// runs one command. The parser writes straight into the local option structs, so they have to
// outlive the parse and the dispatch.
int Main(int argc, char** argv) {
  using namespace jqfs;
  CLI::App app("jqfs: index, inspect, play and export recordings through the JQ_FileSource plug-in", "jqfs");
  GlobalOptions g;
  // The lambda runs only when --version is given, so ordinary runs do not search for the module
  // here. It captures g by reference to see the value of --module.
  app.set_version_flag(
      "--version", [&] { return VersionText(g.module); }, "Print jqfs's version and the module it loads");
  app.footer(kHaveFfmpeg ? std::string(kExitCodes) : std::string(kExitCodes) + "\n" + kNoFfmpegNote);
  // Exactly one subcommand is required, so at most one branch of the dispatch at the end can
  // apply.
  app.require_subcommand(1);
  // Subcommands inherit this setting when they are created, so it must come before the first
  // add_subcommand.
  app.fallthrough();

  std::string level = "info";
  bool noProgress = false;
  // The names must match the IsMember list below. A name accepted there but absent here would make
  // levels.at throw, which main reports as an internal error.
  const std::map<std::string, Level> levels = {{"quiet", Level::kQuiet},
                                               {"error", Level::kError},
                                               {"warning", Level::kWarning},
                                               {"info", Level::kInfo},
                                               {"verbose", Level::kVerbose}};
  app.add_option("-v,--verbosity", level,
                 "Messages on stderr: quiet, error, warning, info (default) or verbose")
      ->check(CLI::IsMember({"quiet", "error", "warning", "info", "verbose"}))
      ->type_name("LEVEL");
  app.add_flag("--no-progress", noProgress, "No live progress or status line");
  app.add_option("--module", g.module, "The plug-in module to load (default: beside jqfs, then ../lib)")
      ->type_name("PATH");
  app.add_option("--index", g.savedIndex, "Start from this saved index instead of scanning the file")
      ->type_name("FILE.jqidx");

  // Gives a subcommand its required FILE argument and the common footer. The string is bound by
  // pointer, so it must be a member of a struct that lives as long as the parser. The gen and demo
  // commands take no recording and set the footer themselves.
  auto addFile = [](CLI::App* sub, std::string* file) {
    sub->add_option("FILE", *file, "The recording")->required();
    sub->footer(std::string(kExitCodes) + kGlobalNote);
  };

  InfoOptions info;
  CLI::App* infoCmd =
      app.add_subcommand("info", "Format, time range, streams and frame counts of a recording");
  addFile(infoCmd, &info.file);
  // The option is kept so that --csv can exclude it; giving both is a parse error, and standard
  // output carries one format only.
  CLI::Option* infoJson = infoCmd->add_flag("--json", info.json, "One JSON object on stdout");
  infoCmd->add_flag("--csv", info.csv, "A CSV header line and one row on stdout")->excludes(infoJson);

  IndexOptions index;
  CLI::App* indexCmd = app.add_subcommand("index", "Index a recording; optionally save the index");
  addFile(indexCmd, &index.file);
  indexCmd->add_option("--save", index.save, "Write the saved index to this file")->type_name("FILE.jqidx");
  indexCmd->add_flag("--json", index.json, "A JSON summary on stdout");

  FramesOptions frames;
  CLI::App* framesCmd = app.add_subcommand("frames", "One row per index entry");
  addFile(framesCmd, &frames.file);
  CLI::Option* framesJson = framesCmd->add_flag("--json", frames.json, "One JSON document on stdout");
  framesCmd->add_flag("--csv", frames.csv, "CSV with a header line on stdout")->excludes(framesJson);
  framesCmd->add_option("--type", frames.type, "Only frames of this type: video, audio or data")
      ->check(CLI::IsMember({"video", "audio", "data"}));
  framesCmd->add_flag("--key", frames.keyOnly, "Only video key frames");
  // The pointers to TIME options are kept for the check after parsing, which asks each whether it
  // was given.
  CLI::Option* framesFrom =
      framesCmd->add_option("--from", frames.from, "Only frames at or after this time")->type_name("TIME");
  CLI::Option* framesTo =
      framesCmd->add_option("--to", frames.to, "Only frames before this time")->type_name("TIME");

  PlayOptions play;
  CLI::App* playCmd =
      app.add_subcommand("play", "Play through the media timer and report delivery statistics");
  addFile(playCmd, &play.file);
  // The range shuts out zero and negative factors, so direction comes from --reverse alone.
  playCmd->add_option("--speed", play.speed, "Speed factor (default 1)")->check(CLI::Range(0.01, 64.0));
  playCmd->add_flag("--reverse", play.reverse, "Play backward");
  CLI::Option* playFrom = playCmd->add_option("--from", play.from, "Start at this time")->type_name("TIME");
  // The upper limit is 7 days of 86400 seconds. PlayFor takes a limit of 0 as no limit.
  playCmd->add_option("--seconds", play.seconds, "Stop after this many seconds (default: at the end)")
      ->check(CLI::Range(0.0, 604800.0));
  CLI::Option* playJson = playCmd->add_flag("--json", play.json, "The statistics as JSON on stdout");
  // Given without --json, this flag is a parse error.
  playCmd
      ->add_flag("--frames", play.frameLines,
                 "With --json: one JSON line per delivered frame (JSON Lines), then the summary line")
      ->needs(playJson);

  // Neither output is marked as required, because one of the two is enough. That rule is checked
  // by hand after parsing.
  ExportOptions exp;
  CLI::App* exportCmd =
      app.add_subcommand("export", "Write the indexed frames' payloads as elementary streams");
  addFile(exportCmd, &exp.file);
  exportCmd->add_option("--video", exp.video, "Video stream (H.264 as Annex B); - for standard output")
      ->type_name("OUT");
  exportCmd->add_option("--audio", exp.audio, "Audio stream (raw payloads); - for standard output")
      ->type_name("OUT");
  exportCmd->add_flag("--json", exp.json, "A JSON summary on stdout");

  CutOptions cut;
  CLI::App* cutCmd = app.add_subcommand("cut", "Cut a time span out to a new file");
  addFile(cutCmd, &cut.file);
  CLI::Option* cutFrom =
      cutCmd->add_option("--from", cut.from, "Start of the span")->required()->type_name("TIME");
  CLI::Option* cutTo = cutCmd->add_option("--to", cut.to, "End of the span")->required()->type_name("TIME");
  cutCmd->add_option("-o,--output", cut.output, "The clip to write")->required()->type_name("OUT");

  PreviewOptions preview;
  // The help texts follow the build, so that a jqfs without FFmpeg does not offer decoded
  // pictures.
  CLI::App* previewCmd = app.add_subcommand(
      "preview", kHaveFfmpeg ? "Write the picture at a time as PNG or JPEG, or the coded frames it needs"
                             : "Write the coded frames a decoder needs for the picture at a time");
  addFile(previewCmd, &preview.file);
  CLI::Option* previewAt =
      previewCmd->add_option("--at", preview.at, "Time of the picture")->required()->type_name("TIME");
  previewCmd
      ->add_option("-o,--output", preview.output,
                   kHaveFfmpeg ? "OUT.png or OUT.jpg: the picture, decoded; any other name: the coded frames "
                                 "from its key frame"
                               : "Where to write them (payloads, from the key frame)")
      ->required()
      ->type_name("OUT");
  // Without FFmpeg the flag does not exist, so giving it is a parse error instead of being
  // silently ignored.
  if (kHaveFfmpeg) {
    previewCmd->add_flag("--exact", preview.exact,
                         "PNG/JPEG: decode forward to the picture at TIME instead of its key frame");
  }

  // The options and pointers are declared in every build. Without FFmpeg the pointers stay null,
  // and both the TIME check and the dispatch have to allow for that.
  RemuxOptions remux;
  CLI::App* remuxCmd = nullptr;
  CLI::Option* remuxFrom = nullptr;
  CLI::Option* remuxTo = nullptr;
  // This is an ordinary condition, while the call to RunRemux stands under JQFS_HAVE_FFMPEG. The
  // two must agree, or a parsed remux would match no branch and end with the error code and no
  // message.
  if (kHaveFfmpeg) {
    remuxCmd = app.add_subcommand("remux",
                                  "Write the recording (or a span) as MP4 or Matroska, without re-encoding");
    addFile(remuxCmd, &remux.file);
    remuxCmd->add_option("-o,--output", remux.output, "The file to write; its name decides the container")
        ->required()
        ->type_name("OUT.mp4|OUT.mkv");
    remuxFrom = remuxCmd->add_option("--from", remux.from, "Start of the span (from its key frame)")
                    ->type_name("TIME");
    remuxTo = remuxCmd->add_option("--to", remux.to, "End of the span (frames before it)")->type_name("TIME");
    remuxCmd->add_flag("--no-audio", remux.noAudio, "Leave the audio out");
    remuxCmd->add_flag("--json", remux.json, "A JSON summary on stdout");
  }

  TimelineOptions timeline;
  CLI::App* timelineCmd = app.add_subcommand("timeline", "An SVG picture of the recording over time");
  addFile(timelineCmd, &timeline.file);
  timelineCmd->add_option("-o,--output", timeline.output, "The SVG file to write")
      ->required()
      ->type_name("OUT.svg");
  timelineCmd->add_option("--width", timeline.width, "Width in pixels (default 1200)")
      ->check(CLI::Range(400, 8000));

  GenOptions gen;
  CLI::App* genCmd = app.add_subcommand("gen", "Write a sample recording");
  // No check is attached to FORMAT or to --damage here, so RunGen receives both words as typed.
  genCmd->add_option("FORMAT", gen.format, "Format to write: zrav, zrpt, new, zrold, cgi or hb")->required();
  genCmd->add_option("-o,--output", gen.output, "The file to write")->required()->type_name("FILE");
  genCmd->add_option("--seconds", gen.seconds, "Length of the recording (default 60)")
      ->check(CLI::Range(1, 86400));
  genCmd->add_option("--damage", gen.damage, "Damage one frame in the middle: " + GenDamageKinds())
      ->type_name("KIND");
  genCmd->footer(std::string(kExitCodes) + kGlobalNote);

  DemoOptions demo;
  CLI::App* demoCmd =
      app.add_subcommand("demo", "Generate a sample and walk the whole road through the plug-in");
  demoCmd->add_option("--seconds", demo.seconds, "Length of the sample (default 60)")
      ->check(CLI::Range(10, 3600));
  demoCmd->footer(std::string(kExitCodes) + kGlobalNote);

  // The help and version exceptions derive from ParseError, so they must be caught before it. For
  // them app.exit prints the text and returns the success code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Separates a mistyped subcommand from other mistakes. "jqfs inof a.rec" gets the list of
    // names, while "jqfs info" without a file has a known word and gets the parser's message.
    const std::string word = FirstWord(argc, argv);
    bool known = false;
    std::string names;
    // The filter that accepts everything is needed because get_subcommands without one returns
    // only those that were parsed.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
      known = known || sub->get_name() == word;
    }
    if (!word.empty() && !known) {
      Error("unknown subcommand \"" + word + "\" (subcommands: " + names + "; see jqfs --help)");
    } else {
      Error(std::string(e.what()) + " (see jqfs --help)");
    }
    return kExitError;
  }

  // The level must be set before RouteStandardOutput, which reads it to choose where the module's
  // diagnostics go. Parse errors above are still reported at the default level, whatever -v says.
  SetLevel(levels.at(level));
  SetProgressWanted(!noProgress);
  // Only the export subcommand fills exp.file, so a non-empty value means that export was chosen.
  if (!exp.file.empty() && exp.video.empty() && exp.audio.empty()) {
    Error("export: give --video OUT, --audio OUT or both");
    return kExitError;
  }
  // Both commands make their own recording, so a saved index is refused instead of being ignored.
  if (!g.savedIndex.empty() && (genCmd->parsed() || demoCmd->parsed())) {
    Error("--index has no meaning for " + std::string(genCmd->parsed() ? "gen" : "demo"));
    return kExitError;
  }
  // TIME arguments are checked before any file is indexed.
  const std::pair<const std::string*, CLI::Option*> times[] = {
      {&play.from, playFrom},     {&cut.from, cutFrom},   {&cut.to, cutTo},         {&preview.at, previewAt},
      {&frames.from, framesFrom}, {&frames.to, framesTo}, {&remux.from, remuxFrom}, {&remux.to, remuxTo}};
  // Only success matters here; the time that ParseTime works out is dropped. Options not given are
  // skipped, as are the null ones of an absent remux. Whether --from lies before --to is not
  // tested here.
  for (const auto& [text, option] : times) {
    std::string why;
    if (option != nullptr && option->count() > 0 && !ParseTime(*text, kNominalStart, &why)) {
      // The option's name leads the message, as in "--from: ...", because several options share
      // one parser.
      Error(option->get_name() + ": " + why);
      return kExitError;
    }
  }
  std::string error;
  // Routing waits until parsing is done so that help and version texts reach the real standard
  // output. It comes before the dispatch because the commands may load the module.
  if (!RouteStandardOutput(&error)) {
    Error(error);
    return kExitError;
  }
  InstallInterruptHandler();

  // Stays an error unless a command runs and returns its own code.
  int code = kExitError;
  if (infoCmd->parsed())
    code = RunInfo(g, info);
  else if (indexCmd->parsed())
    code = RunIndex(g, index);
  else if (framesCmd->parsed())
    code = RunFrames(g, frames);
  else if (playCmd->parsed())
    code = RunPlay(g, play);
  else if (exportCmd->parsed())
    code = RunExport(g, exp);
  else if (cutCmd->parsed())
    code = RunCut(g, cut);
  else if (previewCmd->parsed())
    code = RunPreview(g, preview);
#ifdef JQFS_HAVE_FFMPEG
  else if (remuxCmd != nullptr && remuxCmd->parsed())
    code = RunRemux(g, remux);
#endif
  else if (timelineCmd->parsed())
    code = RunTimeline(g, timeline);
  else if (genCmd->parsed())
    code = RunGen(gen);
  else if (demoCmd->parsed())
    code = RunDemo(g, demo);
  // Pushes out what the command left in the buffer. main flushes again for the error document it
  // may add.
  std::fflush(Data());
  // A warning turns 0 into 1 but leaves 2 alone, so an error is never softened.
  if (code == kExitOk && Warned()) code = kExitWarnings;
  return code;
}

}  // namespace
