// ZRPT file parser: the stream-format file indexing driven by CZRPTStream.
#pragma once

#include "streamparser/core/file_parse_base.h"

class CZRPTFile : public CFileParseBase {
 public:
  CZRPTFile();
};

// Registry creator of the file parser (the param is not used).
IFileAnalzyer* CreateZRPTFile(u32 param);
