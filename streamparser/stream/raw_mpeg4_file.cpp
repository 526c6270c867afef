/*
 * Supplies the file base with its frame parser.
 */
#include "streamparser/stream/raw_mpeg4_file.h"

#include <new>

#include "streamparser/stream/raw_mpeg4_stream.h"

// The base receives null if this allocation fails.
CRawMPEG4File::CRawMPEG4File() : CFileParseBase(new (std::nothrow) CRawMPEG4Stream()) {}
