// cut: a time span of a recording written to a new file by the plug-in, then
// indexed to show what the clip holds.

#include <filesystem>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

bool OutputAllowed(const std::string& output, const std::string& recording) {
  if (SameFile(output, recording)) {
    Error(output + " names the recording itself");
    return false;
  }
  return OutputWritable(output);
}

int RunCut(const GlobalOptions& g, const CutOptions& o) {
  // The output is checked before the work.
  if (IsStandardOutput(o.output)) {
    Error("cut: the plug-in writes the clip to a file; name one with -o");
    return kExitError;
  }
  if (!OutputAllowed(o.output, o.file)) return kExitError;
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  const std::optional<uint32_t> from = TimeInRecording(rec, o.from, "--from");
  if (!from) return kExitError;
  const std::optional<uint32_t> to = TimeInRecording(rec, o.to, "--to");
  if (!to) return kExitError;
  if (*to <= *from) {
    Error("--to " + FormatLocal(*to) + " is not after --from " + FormatLocal(*from));
    return kExitError;
  }
  if (session.GetSource().File()->CutFile(*from, *to, o.output.c_str()) == 0) {
    Error("cut: the plug-in could not write the clip " + o.output +
          " (the output could not be created, is open elsewhere, or a read or write failed)");
    return kExitError;
  }
  // Show what the clip holds by indexing it with a new instance.
  Session clip(&module);
  if (clip.Index(o.output, "") != kExitOk) {
    Warning("cut: the clip " + o.output + " was written but could not be indexed");
    return kExitOk;
  }
  const Recording& c = clip.Rec();
  Info(Format("wrote %s: %s, %zu frames, %s to %s", o.output.c_str(),
              HumanBytes(static_cast<double>(c.file.size)).c_str(), c.Count(),
              c.hasRange ? FormatLocal(c.start).c_str() : "?",
              c.hasRange ? FormatLocal(c.end).c_str() : "?"));
  return kExitOk;
}

}  // namespace jqfs
