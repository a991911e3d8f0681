# cmake -DINPUT=src/nes/nes.h -DOUTPUT=image_layout.inc -P layout.cmake
# Writes the image layout constants of the tool's nes.h (constexpr integers) as ca65 symbols
# in upper case (an expression may name an earlier one), so that the player is built from the
# values the image builder writes by.
file(STRINGS ${INPUT} lines REGEX "^constexpr (std::u?int[0-9]+_t|int) [a-z_]+ = [^;\"]+;")
set(text "; Generated from src/nes/nes.h by player/layout.cmake: the image layout the tool writes.\n")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^constexpr [a-z0-9_:]+ ([a-z_]+) = ([^;]+);.*" "\\1;\\2"
           pair "${line}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    string(TOUPPER "${name}" name)
    string(TOUPPER "${value}" value)
    string(REGEX REPLACE "0X([0-9A-F]+)" "$\\1" value "${value}")
    string(APPEND text "${name} = ${value}\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
