// CGI file parser: the stream-format file indexing driven by CCGIStream.
#pragma once

#include "streamparser/core/file_parse_base.h"

class CCGIFile : public CFileParseBase {
 public:
  CCGIFile();
};

// Registry creator of the file parser (the param is not used).
IFileAnalzyer* CreateCGIFile(u32 param);
