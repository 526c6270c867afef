// WAV file parser: the stream-format file indexing driven by CWavStream. The
// four 0xFF bytes parsed after the last block are not the file's and never
// become samples (CWavStream's Flush ends its data).
#pragma once

#include "streamparser/core/file_parse_base.h"

class CWavFile : public CFileParseBase {
 public:
  CWavFile();
};
