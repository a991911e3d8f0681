# cmake -DINPUTS="src/nes/nes.h;src/dmc/facts.h" -DOUTPUT=image_layout.inc -P layout.cmake
# Writes the constants of the tool's headers (constexpr integers) as ca65 symbols in upper case
# (an expression may name an earlier one), and their constexpr arrays of integers as ca65
# .define lists, so that the player is built from the values the tool writes and plays by.
set(text "; Generated from the tool's headers by player/layout.cmake: the image layout the tool\n")
string(APPEND text "; writes and the DMC facts it plays by.\n")
foreach(input IN LISTS INPUTS)
    file(STRINGS ${input} lines REGEX "^constexpr (std::u?int[0-9]+_t|int) [a-z_]+ = [^;\"]+;")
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
    # Arrays may run over several lines: read whole. (Matched without their ";", which would
    # split the list of matches.)
    file(READ ${input} whole)
    string(REGEX MATCHALL "constexpr std::array<int, [0-9]+> [a-z_]+ = [{][^}]*[}]" arrays
           "${whole}")
    foreach(array IN LISTS arrays)
        string(REGEX REPLACE "^constexpr std::array<int, [0-9]+> ([a-z_]+) = [{]([^}]*)[}]$"
               "\\1;\\2" pair "${array}")
        list(GET pair 0 name)
        list(GET pair 1 values)
        string(TOUPPER "${name}" name)
        string(REGEX REPLACE "[ \n]+" " " values "${values}")
        string(STRIP "${values}" values)
        string(APPEND text ".define ${name} ${values}\n")
    endforeach()
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
