// ZRAV file parser: the stream-format file indexing driven by CZRAVStream.
#pragma once

#include "streamparser/core/file_parse_base.h"

class CZRAVFile : public CFileParseBase {
 public:
  CZRAVFile();
};
