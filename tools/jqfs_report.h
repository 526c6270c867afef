// The field names of jqfs's machine-readable output (described by
// docs/jqfs.schema.json) and the text forms of the same facts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/jqfs_session.h"

namespace jqfs {

nlohmann::json InfoJson(const Recording& rec);
nlohmann::json FrameJson(size_t index, const JQ_INDEX_ENTRY& e);
// The CSV header line and one row, with the same names and order as FrameJson.
std::string FrameCsvHeader();
std::string FrameCsvRow(size_t index, const JQ_INDEX_ENTRY& e);

// "h264, 352x288, 25 fps" and "g711, 8000 Hz, 1 channel, 8 bits".
std::string VideoText(const JQ_FRAME_INFO& f);
std::string AudioText(const JQ_FRAME_INFO& f);
// "2017-07-03 11:10:37.040" from a frame's time and milliseconds.
std::string FrameTimeText(const JQ_FRAME_INFO& f);

// Writes one JSON document and a line break to the data stream.
bool WriteJson(const nlohmann::json& doc);

}  // namespace jqfs
