// Raw MPEG-4 Visual file parser: the stream-format file indexing driven by
// CRawMPEG4Stream, whose Flush delivers the last frame at the end of the file.
#pragma once

#include "streamparser/core/file_parse_base.h"

class CRawMPEG4File : public CFileParseBase {
 public:
  CRawMPEG4File();
};
