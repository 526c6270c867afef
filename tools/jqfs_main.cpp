// jqfs: the command-line host of the file source plug-in.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_time.h"

namespace {

constexpr const char* kExitCodes =
    "Exit codes: 0 success; 1 finished with warnings (for example damaged data skipped); 2 error.\n"
    "TIME is a local date and time (\"2017-07-03 11:10:37\") or an offset from the start (\"+30s\", "
    "\"+1:30\").";

constexpr const char* kGlobalNote =
    "\nThe options -v, --no-progress, --module and --index of 'jqfs --help' go before or after the "
    "subcommand.";

}  // namespace

int main(int argc, char** argv) {
  using namespace jqfs;
  CLI::App app("jqfs: index, inspect, play and export recordings through the JQ_FileSource plug-in", "jqfs");
  app.set_version_flag("--version", std::string("jqfs ") + JQFS_VERSION);
  app.footer(kExitCodes);
  app.require_subcommand(1);
  app.fallthrough();

  GlobalOptions g;
  std::string level = "info";
  bool noProgress = false;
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

  auto addFile = [](CLI::App* sub, std::string* file) {
    sub->add_option("FILE", *file, "The recording")->required();
    sub->footer(std::string(kExitCodes) + kGlobalNote);
  };

  InfoOptions info;
  CLI::App* infoCmd =
      app.add_subcommand("info", "Format, time range, streams and frame counts of a recording");
  addFile(infoCmd, &info.file);
  infoCmd->add_flag("--json", info.json, "One JSON object on stdout");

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

  PlayOptions play;
  CLI::App* playCmd =
      app.add_subcommand("play", "Play through the media timer and report delivery statistics");
  addFile(playCmd, &play.file);
  playCmd->add_option("--speed", play.speed, "Speed factor (default 1)")->check(CLI::Range(0.01, 64.0));
  playCmd->add_flag("--reverse", play.reverse, "Play backward");
  CLI::Option* playFrom = playCmd->add_option("--from", play.from, "Start at this time")->type_name("TIME");
  playCmd->add_option("--seconds", play.seconds, "Stop after this many seconds (default: at the end)")
      ->check(CLI::Range(0.0, 604800.0));
  playCmd->add_flag("--json", play.json, "The statistics as JSON on stdout");

  ExportOptions exp;
  CLI::App* exportCmd =
      app.add_subcommand("export", "Write the indexed frames' payloads as elementary streams");
  addFile(exportCmd, &exp.file);
  exportCmd->add_option("--video", exp.video, "Video stream (H.264 as Annex B)")->type_name("OUT");
  exportCmd->add_option("--audio", exp.audio, "Audio stream (raw payloads)")->type_name("OUT");
  exportCmd->add_flag("--json", exp.json, "A JSON summary on stdout");

  CutOptions cut;
  CLI::App* cutCmd = app.add_subcommand("cut", "Cut a time span out to a new file");
  addFile(cutCmd, &cut.file);
  CLI::Option* cutFrom =
      cutCmd->add_option("--from", cut.from, "Start of the span")->required()->type_name("TIME");
  CLI::Option* cutTo = cutCmd->add_option("--to", cut.to, "End of the span")->required()->type_name("TIME");
  cutCmd->add_option("-o,--output", cut.output, "The clip to write")->required()->type_name("OUT");

  PreviewOptions preview;
  CLI::App* previewCmd =
      app.add_subcommand("preview", "Write the coded frames a decoder needs for the picture at a time");
  addFile(previewCmd, &preview.file);
  CLI::Option* previewAt =
      previewCmd->add_option("--at", preview.at, "Time of the picture")->required()->type_name("TIME");
  previewCmd->add_option("-o,--output", preview.output, "Where to write them (payloads, from the key frame)")
      ->required()
      ->type_name("OUT");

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
  genCmd->add_option("FORMAT", gen.format, "Format to write: zrav")->required();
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "jqfs: error: %s (see jqfs --help)\n", e.what());
    return kExitError;
  }

  SetLevel(levels.at(level));
  SetProgressWanted(!noProgress);
  if (!exp.file.empty() && exp.video.empty() && exp.audio.empty()) {
    Error("export: give --video OUT, --audio OUT or both");
    return kExitError;
  }
  if (!g.savedIndex.empty() && (genCmd->parsed() || demoCmd->parsed())) {
    Error("--index has no meaning for " + std::string(genCmd->parsed() ? "gen" : "demo"));
    return kExitError;
  }
  // TIME arguments are checked before any file is indexed.
  const std::pair<const std::string*, CLI::Option*> times[] = {
      {&play.from, playFrom}, {&cut.from, cutFrom}, {&cut.to, cutTo}, {&preview.at, previewAt}};
  for (const auto& [text, option] : times) {
    std::string why;
    if (option->count() > 0 && !ParseTime(*text, 0, &why)) {
      Error(option->get_name() + ": " + why);
      return kExitError;
    }
  }
  std::string error;
  if (!RouteStandardOutput(&error)) {
    Error(error);
    return kExitError;
  }
  InstallInterruptHandler();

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
  else if (timelineCmd->parsed())
    code = RunTimeline(g, timeline);
  else if (genCmd->parsed())
    code = RunGen(gen);
  else if (demoCmd->parsed())
    code = RunDemo(g, demo);
  std::fflush(Data());
  if (code == kExitOk && Warned()) code = kExitWarnings;
  return code;
}
