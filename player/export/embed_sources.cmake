# cmake -DDIR=player/export -DFILES="a;b" -DOUTPUT=export_sources.cpp -P embed_sources.cmake
# Writes a C++ source whose export_sources() returns the name and text of each file of FILES.
set(arrays "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
    file(READ ${DIR}/${file} hex HEX)
    string(LENGTH "${hex}" digits)
    if(digits EQUAL 0)
        message(FATAL_ERROR "${DIR}/${file} is empty")
    endif()
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "constexpr char text_${index}[] = {\n    ${bytes}\n};\n")
    string(APPEND table "    {\"${file}\", {text_${index}, ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}
"// Generated from player/export by embed_sources.cmake: the files an export writes as they are.
#include \"export/export.h\"

namespace tonerom {
namespace {
${arrays}
constexpr export_source sources[] = {
${table}};
}  // namespace

std::span<const export_source> export_sources() { return sources; }
}  // namespace tonerom
")
