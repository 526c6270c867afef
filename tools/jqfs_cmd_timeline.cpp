// timeline: an SVG picture of a recording: bytes per second over time, key
// frames as ticks, stretches without video, the audio and data tracks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/jqfs_commands.h"
#include "tools/jqfs_output.h"
#include "tools/jqfs_records.h"
#include "tools/jqfs_report.h"
#include "tools/jqfs_time.h"

namespace jqfs {

namespace {

// The plot lies between these two margins; the left one holds the row names, which end 8 pixels
// before it.
constexpr int kLeft = 110;
constexpr int kRight = 40;
constexpr int kTitleY = 24;
constexpr int kRateTop = 50;
constexpr int kRateHeight = 160;
constexpr int kRowHeight = 18;
constexpr int kRowGap = 10;
constexpr const char* kGapColour = "#f4c7c3";
constexpr const char* kDamageColour = "#c0392b";

// Makes text fit for SVG, where a raw ampersand or angle bracket from a path would break the
// document. It goes byte by byte, and the bytes of multibyte UTF-8 characters match no case and
// pass unchanged.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A step for axis labels: 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 6, 12 h, 1 day.
uint32_t LabelStep(double duration, int width) {
  // Must stay in ascending order, as the first step that is large enough is taken.
  static const uint32_t steps[] = {1,   2,   5,    10,   15,   30,    60,    120,  300,
                                   600, 900, 1800, 3600, 7200, 21600, 43200, 86400};
  // Allows about 110 pixels for each label, and at least one label on a narrow plot. An hour on
  // 1050 pixels has room for 9 labels, so 400 s are wanted and the step is 600 s.
  const double wanted = duration / std::max(1, width / 110);
  for (uint32_t s : steps) {
    if (s >= wanted) return s;
  }
  // Beyond the table the step stays at one day, however many labels that gives.
  return steps[std::size(steps) - 1];
}

}  // namespace

int RunTimeline(const GlobalOptions& g, const TimelineOptions& o) {
  // Refused before anything is opened, since writing the picture would replace the recording.
  if (SameFile(o.output, o.file)) {
    Error(o.output + " names the recording itself");
    return kExitError;
  }
  if (!OutputWritable(o.output)) return kExitError;
  Module module;
  Session session(&module);
  if (LoadAndIndex(g, o.file, &module, &session) != kExitOk) return kExitError;
  const Recording& rec = session.Rec();
  if (!rec.hasRange) {
    Error(rec.file.path + ": the recording has no time range to draw");
    return kExitError;
  }
  const int width = o.width;
  const int plot = width - kLeft - kRight;
  // The last second counts in full, so start 100 and end 159 make 60 s and a frame late in that
  // last second still falls inside the plot.
  const double duration = std::max(1.0, static_cast<double>(rec.end - rec.start) + 1.0);
  // Whole seconds per bar, so that there are no more bars than pixels. On a plot of 1050 pixels,
  // 600 s give 600 bars of 1 s, and 3600 s give 900 bars of 4 s.
  const double bucketSeconds = std::max(1.0, std::ceil(duration / plot));
  const size_t buckets = static_cast<size_t>(std::ceil(duration / bucketSeconds));
  // Maps seconds since the start of the recording to a horizontal position; gaps, damage, key
  // frames and axis labels share it.
  auto xOf = [&](double t) { return kLeft + t / duration * plot; };
  auto timeOf = [&](const JQ_INDEX_ENTRY& e) -> std::optional<double> {
    // Entries outside the range have no place in the picture. The test must precede the unsigned
    // subtraction, which would wrap for a time before the start.
    if (e.info.time < rec.start || e.info.time > rec.end) return std::nullopt;
    return static_cast<double>(e.info.time - rec.start) + (e.info.millisecond % 1000) / 1000.0;
  };

  std::vector<double> videoBytes(buckets, 0), audioBytes(buckets, 0), dataBytes(buckets, 0);
  std::vector<double> keys;
  // Stretches without video and the places of damage, from the index's regions.
  std::vector<std::pair<double, double>> gaps;
  std::vector<std::pair<double, std::string>> damage;
  for (const Region& r : rec.summary.regions) {
    // A region is placed by the time of its index entry, and left out when that entry has no place
    // in the range.
    const std::optional<double> t = timeOf(rec.Entry(r.entry));
    if (!t) continue;
    if (r.kind == Region::Kind::kGap) {
      // The entry marks the end of the gap, so the start is reckoned back from it: an entry at 30
      // s after 12 s without video gives 18 to 30. A start before the recording is held at 0.
      gaps.emplace_back(std::max(0.0, *t - r.seconds), *t);
    } else {
      damage.emplace_back(*t, RegionText(rec, r));
    }
  }
  bool anyData = false, anyAudio = false;
  for (size_t i = 0; i < rec.Count(); ++i) {
    const JQ_INDEX_ENTRY e = rec.Entry(i);
    const std::optional<double> t = timeOf(e);
    if (!t) continue;
    // At 4 s per bar, a frame at 17.5 s goes into bar 4. The minimum keeps the index within the
    // vectors at the far end.
    const size_t b = std::min(buckets - 1, static_cast<size_t>(*t / bucketSeconds));
    switch (e.info.frameType) {
      case kVideo:
        videoBytes[b] += e.info.frameLength;
        if (IsKey(e)) keys.push_back(*t);
        break;
      case kAudio:
        audioBytes[b] += e.info.frameLength;
        anyAudio = true;
        break;
      // Whatever is neither video nor audio is drawn as data.
      default:
        dataBytes[b] += e.info.frameLength;
        anyData = true;
        break;
    }
  }
  // Starts at 1 because the bar heights are divided by it, also when no frame has any bytes.
  double peak = 1;
  for (size_t b = 0; b < buckets; ++b) {
    // Taken over the sum of the three kinds, as they are stacked; the tallest stack then just
    // fills the height of the rate plot.
    peak = std::max(peak, (videoBytes[b] + audioBytes[b] + dataBytes[b]) / bucketSeconds);
  }

  const int keyRow = kRateTop + kRateHeight + kRowGap;
  const int audioRow = keyRow + kRowHeight + kRowGap;
  const int dataRow = audioRow + kRowHeight + kRowGap;
  // The data row takes up space only when there is data: the axis lies at 304 with it and at 276
  // without. The last line of text needs the 50 pixels below.
  const int axisY = (anyData ? dataRow + kRowHeight : audioRow + kRowHeight) + kRowGap;
  const int height = axisY + 50;

  // The picture is built up in memory and written in one go at the end. SVG paints in document
  // order, so what is appended later covers what came before.
  std::string svg;
  svg += Format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "font-family=\"sans-serif\" font-size=\"12\">\n",
      width, height, width, height);
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  std::string title = rec.file.path + ": " + FormatLocal(rec.start) + " to " + FormatLocal(rec.end);
  if (rec.summary.video) title += ", " + VideoText(*rec.summary.video);
  if (rec.summary.audioInfo) title += ", " + AudioText(*rec.summary.audioInfo);
  svg +=
      Format("<text x=\"%d\" y=\"%d\" font-size=\"14\">%s</text>\n", kLeft, kTitleY, Escape(title).c_str());
  // Legend of the colours.
  int legendX = width - kRight - 5 * 58;
  // The starting position allows for five entries of 58 pixels each, ending at the plot's right
  // edge; another entry needs that count changed too.
  for (const auto& [name, colour] : {std::pair<const char*, const char*>{"video", "#3b6fb6"},
                                     {"audio", "#e69f00"},
                                     {"data", "#7a7a7a"},
                                     {"gap", kGapColour},
                                     {"damage", kDamageColour}}) {
    svg += Format(
        "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"%s\"/>"
        "<text x=\"%d\" y=\"%d\">%s</text>\n",
        legendX, kTitleY + 6, colour, legendX + 14, kTitleY + 15, name);
    legendX += 58;
  }

  // Stretches without video and places of damage, across every row.
  for (const auto& [from, to] : gaps) {
    // At least one pixel wide, so that a short gap in a long recording stays visible. The bars are
    // appended later and lie over it.
    svg += Format(
        "<rect class=\"gap\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\">"
        "<title>no video for %.0f s</title></rect>\n",
        xOf(from), kRateTop, std::max(1.0, xOf(to) - xOf(from)), axisY - kRateTop, kGapColour, to - from);
  }
  for (const auto& [t, what] : damage) {
    // The mark is 2 pixels wide and begins one pixel to the left, which centres it on its time.
    svg += Format(
        "<rect class=\"damage\" x=\"%.1f\" y=\"%d\" width=\"2\" height=\"%d\" fill=\"%s\">"
        "<title>%s</title></rect>\n",
        xOf(t) - 1.0, kRateTop, axisY - kRateTop, kDamageColour, Escape(what).c_str());
  }

  // Bytes per second, video below audio below data.
  svg += Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">bytes/s</text>\n", kLeft - 8, kRateTop + 12);
  svg += Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" fill=\"#555\">%s</text>\n", kLeft - 8,
                kRateTop + 28, (HumanBytes(peak) + "/s").c_str());
  svg += Format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#999\"/>\n", kLeft,
                kRateTop + kRateHeight, width - kRight, kRateTop + kRateHeight);
  const double barWidth = std::max(0.5, static_cast<double>(plot) / static_cast<double>(buckets));
  for (size_t b = 0; b < buckets; ++b) {
    // Vertical positions grow downwards, so each part is drawn from base - h and base then moves
    // up by h. With a peak of 1000 bytes/s and bars of 1 s, 500 bytes of video reach from 210 up
    // to 130 and 250 bytes of audio from there to 90.
    double base = kRateTop + kRateHeight;
    const double x = kLeft + static_cast<double>(b) * barWidth;
    const std::pair<double, const char*> parts[] = {
        {videoBytes[b], "#3b6fb6"}, {audioBytes[b], "#e69f00"}, {dataBytes[b], "#7a7a7a"}};
    for (const auto& [bytes, colour] : parts) {
      if (bytes <= 0) continue;
      const double h = bytes / bucketSeconds / peak * kRateHeight;
      svg += Format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n", x, base - h,
                    barWidth, h, colour);
      base -= h;
    }
  }

  // Key frames: one tick per pixel column at most.
  svg += Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">key frames</text>\n", kLeft - 8, keyRow + 13);
  int lastColumn = -1;
  for (double t : keys) {
    const int column = static_cast<int>(xOf(t));
    // Compares with the tick drawn last only, which is enough for key frames in time order. One
    // every 2 s in an hour on 1050 pixels is about 0.6 pixels from the next, so neighbours often
    // share a column.
    if (column == lastColumn) continue;
    lastColumn = column;
    svg += Format("<line class=\"key\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#1d3f73\"/>\n",
                  xOf(t), keyRow, xOf(t), keyRow + kRowHeight);
  }

  // Audio and data: where their frames are.
  auto track = [&](int y, const char* name, const std::vector<double>& bytes, const char* colour, bool any) {
    svg += Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", kLeft - 8, y + 13, name);
    if (!any) {
      svg += Format("<text x=\"%d\" y=\"%d\" fill=\"#999\">none</text>\n", kLeft, y + 13);
      return;
    }
    // Joins neighbouring filled bars into one rectangle: bars 3, 4 and 5 become a single one,
    // three bars wide. Each round moves b on by at least one, since a run begins at a filled bar.
    for (size_t b = 0; b < buckets;) {
      if (bytes[b] <= 0) {
        ++b;
        continue;
      }
      size_t e = b;
      while (e < buckets && bytes[e] > 0) ++e;
      svg += Format("<rect class=\"track\" x=\"%.2f\" y=\"%d\" width=\"%.2f\" height=\"%d\" fill=\"%s\"/>\n",
                    kLeft + static_cast<double>(b) * barWidth, y, static_cast<double>(e - b) * barWidth,
                    kRowHeight, colour);
      b = e;
    }
  };
  track(audioRow, "audio", audioBytes, "#e69f00", anyAudio);
  // Drawn under the same condition that reserved its space when axisY was set, whereas the audio
  // row is there even when empty and then says none.
  if (anyData) track(dataRow, "data", dataBytes, "#7a7a7a", true);

  // Time axis.
  svg += Format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#333\"/>\n", kLeft, axisY,
                width - kRight, axisY);
  const uint32_t step = LabelStep(duration, plot);
  // The end is included, so 60 s in steps of 10 get seven labels, the last at the right edge.
  for (uint64_t t = 0; t <= static_cast<uint64_t>(duration); t += step) {
    const double x = xOf(static_cast<double>(t));
    // Drops the date and the separator after it, the first 11 characters, to leave the time of
    // day. It depends on the layout of FormatLocal's text, as does the date taken from its first
    // 10 characters below.
    const std::string label = FormatLocal(rec.start + static_cast<uint32_t>(t)).substr(11);
    svg += Format(
        "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#333\"/>"
        "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
        x, axisY, x, axisY + 5, x, axisY + 18, label.c_str());
  }
  // Counts every key frame in the range, also those that share a tick with another.
  svg += Format(
      "<text x=\"%d\" y=\"%d\" fill=\"#555\">%s; %zu key frames, %zu stretch%s of more than %u s "
      "without video, %zu place%s of damage; one bar per %.0f s</text>\n",
      kLeft, axisY + 38, FormatLocal(rec.start).substr(0, 10).c_str(), keys.size(), gaps.size(),
      gaps.size() == 1 ? "" : "es", kTimeGapSeconds, damage.size(), damage.size() == 1 ? "" : "s",
      bucketSeconds);
  svg += "</svg>\n";

  std::string error;
  // Only the file branch fills in error; after a failed write to standard output it is still
  // empty, and the general message below is used.
  if (IsStandardOutput(o.output)
          ? !DataWrite(svg)
          : !WriteFileBytes(o.output, {reinterpret_cast<const uint8_t*>(svg.data()), svg.size()}, &error)) {
    Error(error.empty() ? o.output + ": write failed" : error);
    return kExitError;
  }
  Info(Format("wrote %s (%s, %s, %s)", o.output.c_str(),
              Plural(keys.size(), "key frame", "key frames").c_str(),
              Plural(gaps.size(), "gap", "gaps").c_str(),
              Plural(damage.size(), "place of damage", "places of damage").c_str()));
  return kExitOk;
}

}  // namespace jqfs
