/*
 * Builds the file parser by handing CFileParseBase a newly allocated CNewStream.
 */
#include "streamparser/stream/new_file.h"

#include <new>

#include "streamparser/stream/new_stream.h"

CNewFile::CNewFile() : CFileParseBase(new (std::nothrow) CNewStream()) {}

IFileAnalzyer* CreateNewFile(u32 /*param*/) { return new (std::nothrow) CNewFile(); }
