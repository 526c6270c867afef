/*
 * Runs programs as child processes for the tests and collects their standard output, standard
 * error and exit code under a time limit. The public run functions all lead to Run, which spawns
 * the child and reads both pipes until they end or the time is up. Other helpers split and parse
 * that output, have ffprobe decode an exported stream, or write recordings for the programs to
 * read. JSON documents are checked against the project's schema, which is loaded once and then
 * shared: SchemaMismatch picks a definition and Check walks document and definition down together.
 */
#include "tests/tools/jqfs_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX leaves it to the program to declare environ. Run copies it for the child.
extern char** environ;

namespace jqfstest {

RunResult RunJqfs(const std::vector<std::string>& args, std::chrono::seconds timeout,
                  const std::vector<std::string>& env) {
  return RunJqfsWatching(args, env, nullptr, timeout);
}

namespace {

// If a pipe or the child cannot be made, the caller gets the RunResult as it was constructed, with
// nothing captured.
RunResult Run(const std::string& exe, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::function<void(const std::string& out)>& watch,
              std::chrono::seconds timeout) {
  RunResult result;
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child. The copies that adddup2 makes on
  // descriptors 1 and 2 lack the flag and survive the exec.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  std::vector<std::string> argvStrings = {exe};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into the strings themselves, so argvStrings must be complete before this loop
  // and stay unchanged until the spawn. The same holds for envStrings below.
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn takes exe as a path and does not search PATH. It returns the error number instead
  // of setting errno.
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends: a pipe reports its end only when no writer is left,
  // and otherwise the loop below would run until the deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // Both pipes are served in one loop, because a child that fills the pipe nobody reads would
  // block and never finish the other.
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The rest is cut to whole milliseconds, so less than one millisecond counts as time up. When
    // poll runs into its timeout it returns 0, no descriptor is ready, and the next round ends
    // here.
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP has to count as ready: a pipe closed with nothing left to read may report only
      // that, and the read that returns 0 is what closes it here.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        // watch gets all output so far, not just the new piece, and the time it takes counts
        // against the timeout.
        if (i == 0 && watch) watch(result.out);
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe stays in the array without
        // waking the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Pipes are still open here only when the loop was left early, for example after a timeout.
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  // Reaps the child in any case, so that no zombie stays behind. A child ended by a signal has no
  // exit status, and exitCode then keeps its initial value.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace

RunResult RunJqfsWatching(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::function<void(const std::string& out)>& watch,
                          std::chrono::seconds timeout) {
  return Run(JQFS_PATH, args, env, watch, timeout);
}

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     std::chrono::seconds timeout) {
  return Run(exe, args, {}, nullptr, timeout);
}

// A line that is not JSON fails the test without stopping it and is left out, so the result can be
// shorter than the text.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : Lines(text)) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    if (nlohmann::json::accept(line)) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::string JqfsDir() { return std::filesystem::path(JQFS_PATH).parent_path().string(); }

bool HaveFfprobe() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

// -count_frames makes ffprobe decode the whole stream, and the csv form leaves bare numbers such
// as 352,288,1500. Only the first line is read. Standard error is merged in, so a decoder's
// complaint that comes first is returned in place of the numbers and the caller's comparison
// fails.
std::string DecodedVideo(const std::string& path) {
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames,width,height -of csv=p=0 '" +
      path + "' 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  const int status = pclose(p);
  std::string out = read ? line : "";
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return status == 0 ? out : "ffprobe failed: " + out;
}

// A newline at the end adds no empty last line, and a last line without one is still returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

const nlohmann::json& Schema() {
  // Read on the first call and kept. A file that is missing or not JSON makes parse throw.
  static const nlohmann::json schema = [] {
    std::ifstream in(std::string(JQ_TEST_DATA_DIR) + "/../../docs/jqfs.schema.json");
    return nlohmann::json::parse(in);
  }();
  return schema;
}

namespace {

// Integer goes by how the number is stored: 10 matches, 10.0 is a floating-point value and matches
// only number. An unknown type name matches nothing.
bool TypeMatches(const nlohmann::json& doc, const std::string& type) {
  if (type == "object") return doc.is_object();
  if (type == "array") return doc.is_array();
  if (type == "string") return doc.is_string();
  if (type == "integer") return doc.is_number_integer();
  if (type == "number") return doc.is_number();
  if (type == "boolean") return doc.is_boolean();
  if (type == "null") return doc.is_null();
  return false;
}

// Returns an empty string for a match, otherwise the first mismatch with its path, such as
// export.video.bytes for a field two levels down. It knows only the schema keywords handled below
// and passes over others in silence.
std::string Check(const nlohmann::json& doc, const nlohmann::json& schema, const std::string& where) {
  if (schema.contains("$ref")) {
    // Takes the name behind #/$defs/ and goes on with that definition; keywords beside the $ref
    // are not looked at. The name must exist, since operator[] on a const json cannot add a
    // missing key.
    const std::string ref = schema["$ref"];
    const std::string prefix = "#/$defs/";
    return Check(doc, Schema()["$defs"][ref.substr(prefix.size())], where);
  }
  if (schema.contains("anyOf")) {
    std::string first;
    for (const nlohmann::json& option : schema["anyOf"]) {
      const std::string m = Check(doc, option, where);
      if (m.empty()) return "";
      // When no option fits, the message of the first one stands for all of them.
      if (first.empty()) first = m;
    }
    return first;
  }
  if (schema.contains("type")) {
    bool ok = false;
    // A list of types is met by any one of them, which is how a field may be, say, a string or
    // null.
    if (schema["type"].is_array()) {
      for (const nlohmann::json& t : schema["type"]) ok = ok || TypeMatches(doc, t.get<std::string>());
    } else {
      ok = TypeMatches(doc, schema["type"].get<std::string>());
    }
    if (!ok) return where + ": type is not " + schema["type"].dump();
  }
  if (schema.contains("enum")) {
    bool found = false;
    for (const nlohmann::json& v : schema["enum"]) found = found || v == doc;
    if (!found) return where + ": " + doc.dump() + " not in " + schema["enum"].dump();
  }
  // Applies to objects only, so a null that its type allows passes without the required fields.
  if (doc.is_object()) {
    for (const nlohmann::json& name : schema.value("required", nlohmann::json::array())) {
      if (!doc.contains(name.get<std::string>())) return where + ": missing " + name.get<std::string>();
    }
    const nlohmann::json properties = schema.value("properties", nlohmann::json::object());
    for (const auto& [key, value] : doc.items()) {
      if (!properties.contains(key)) {
        // Unknown fields are allowed unless the schema says false. The keyword has to be a boolean
        // here: value() would throw on a nested schema.
        if (schema.value("additionalProperties", true) == false) return where + ": unknown field " + key;
        continue;
      }
      const std::string m = Check(value, properties[key], where + "." + key);
      if (!m.empty()) return m;
    }
  }
  if (doc.is_array() && schema.contains("items")) {
    for (size_t i = 0; i < doc.size(); ++i) {
      const std::string m = Check(doc[i], schema["items"], where + "[" + std::to_string(i) + "]");
      if (!m.empty()) return m;
    }
  }
  return "";
}

}  // namespace

// def names the definition, which must exist in the schema, and also starts the path in the
// message.
std::string SchemaMismatch(const nlohmann::json& doc, const std::string& def) {
  return Check(doc, Schema()["$defs"][def], def);
}

std::vector<uint64_t> WriteRecording(const std::string& path, unsigned seconds,
                                     const jqtest::ZravStreamOptions& options) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line returns early.
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return {};
  jqtest::ZravStreamBuilder b(options);
  // Each round appends and writes one second, options.fps frames: 6 s at 25 make 150 video frames.
  for (unsigned s = 0; s < seconds; ++s) {
    b.AppendVideo(options.fps);
    EXPECT_TRUE(b.Drain(f));
  }
  std::fclose(f);
  return b.FrameOffsets();
}

}  // namespace jqfstest

namespace jqfstest {

// Writes the second recording straight after the first in the same file, so the first one's byte
// total, which is returned, is where the second begins. If the file cannot be opened the result is
// 0.
uint64_t WriteTwoRecordings(const std::string& path, const jqtest::ZravStreamOptions& first,
                            uint32_t firstFrames, const jqtest::ZravStreamOptions& second,
                            uint32_t secondFrames) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return 0;
  jqtest::ZravStreamBuilder a(first);
  a.AppendVideo(firstFrames);
  EXPECT_TRUE(a.Drain(f));
  jqtest::ZravStreamBuilder b(second);
  b.AppendVideo(secondFrames);
  EXPECT_TRUE(b.Drain(f));
  std::fclose(f);
  return a.TotalBytes();
}

}  // namespace jqfstest
