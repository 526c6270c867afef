/*
 * Gives the file-indexing base a new CZRAVStream, or null when allocation fails.
 */
#include "streamparser/stream/zrav_file.h"

#include <new>

#include "streamparser/stream/zrav_stream.h"

CZRAVFile::CZRAVFile() : CFileParseBase(new (std::nothrow) CZRAVStream()) {}
