// The field names of jqfs's machine-readable output (described by
// docs/jqfs.schema.json) and the text forms of the same facts.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/jqfs_session.h"

namespace jqfs {

// The version of the JSON documents' layout, in every document as
// format_version; it grows when fields are added.
constexpr int kJsonFormatVersion = 2;

// What the streams' bytes tell beyond the index: profiles, the G.711 law, bit rates.
struct StreamDetails {
  std::string videoProfile;               // "High", "Simple Profile, level 1"
  std::string videoLevel;                 // H.264 only: "3.0"
  std::string audioCodecName;             // the index's name, or the law of G.711 ("pcm_alaw")
  std::optional<double> durationSeconds;  // first frame's start to the last frame's end
  std::optional<double> videoBitRate, audioBitRate, overallBitRate;  // bits per second
};
StreamDetails Details(const Recording& rec);

nlohmann::json InfoJson(const Recording& rec, const StreamDetails& d);
// audioName: the stream's codec name for audio frames of its codec (empty: by number).
nlohmann::json FrameJson(size_t index, const JQ_INDEX_ENTRY& e, const std::string& audioName = "");
// The CSV header line and one row, with the same names and order as FrameJson.
std::string FrameCsvHeader();
std::string FrameCsvRow(size_t index, const JQ_INDEX_ENTRY& e, const std::string& audioName = "");
// The regions of a recording as JSON, and one text line each.
nlohmann::json RegionsJson(const Recording& rec);
std::string RegionText(const Recording& rec, const Region& r);

// "h264, 352x288, 25 fps" and "g711, 8000 Hz, 1 channel, 8 bits".
std::string VideoText(const JQ_FRAME_INFO& f);
std::string AudioText(const JQ_FRAME_INFO& f);
// The same, with what the bytes told.
std::string VideoText(const JQ_FRAME_INFO& f, const StreamDetails& d);
std::string AudioText(const JQ_FRAME_INFO& f, const StreamDetails& d);
// "2017-07-03 11:10:37.040" from a frame's time and milliseconds.
std::string FrameTimeText(const JQ_FRAME_INFO& f);

// A document as text; bytes that are not UTF-8 (a Latin-1 file name) become
// U+FFFD, so the output stays valid JSON.
std::string JsonText(const nlohmann::json& doc, int indent = -1);
// Writes one JSON document (with format_version added to an object) and a line break to the data stream.
bool WriteJson(nlohmann::json doc);

}  // namespace jqfs
