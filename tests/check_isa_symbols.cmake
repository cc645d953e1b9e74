# Fails if an object file compiled for an instruction-set extension defines
# a weak function (ELF) or a function in a section of its own to be merged
# (COFF's ".text$" sections): such a symbol is merged with copies from other
# objects, and the one the linker keeps then runs for every caller, portable
# ones too.
#   cmake -DNM=... -DOBJDUMP=... -DOBJECTS="a.o|b.o" -P check_isa_symbols.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
if(objects STREQUAL "")
    message(FATAL_ERROR "no objects to check")
endif()
# refuse(OBJECT REGEX WHAT COMMAND...): fails, saying WHAT, if COMMAND run on
# OBJECT prints lines matching REGEX.
function(refuse object regex what)
    execute_process(COMMAND ${ARGN} ${object} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGV3} failed on ${object}")
    endif()
    string(REGEX MATCHALL "${regex}" found "${listing}")
    if(found)
        string(REPLACE ";" "\n" found "${found}")
        message(FATAL_ERROR "${object} ${what}:\n${found}")
    endif()
endfunction()

foreach(object IN LISTS objects)
    refuse(${object} "[^\n]* W [^\n]*" "defines weak functions" ${NM} --defined-only -C)
    refuse(${object} "[.]text[$][^ \n]*" "has functions to be merged" ${OBJDUMP} -h)
    message(STATUS "${object}: no weak function")
endforeach()
