# Writes OUT, a C++ source that holds the bytes of each file in FILES as an
# array named after the file (jqfs::kSample_<name>), with its size. FILES
# separates the paths with '|'.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "// Generated from the committed samples; do not edit.\n#include <cstddef>\n\nnamespace jqfs {\n")
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  string(MAKE_C_IDENTIFIER "${name}" id)
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 24 bytes a line (CMake's regular expressions have no repeat counts).
  string(REPEAT "0x..," 24 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  string(APPEND body "extern const unsigned char kSample_${id}[] = {\n${bytes}0};\n")
  string(APPEND body "extern const std::size_t kSample_${id}_size = ${size};\n")
endforeach()
string(APPEND body "}  // namespace jqfs\n")
file(WRITE ${OUT} "${body}")
