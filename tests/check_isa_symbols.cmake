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
foreach(object IN LISTS objects)
    execute_process(COMMAND ${NM} --defined-only -C ${object}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${object}")
    endif()
    string(REGEX MATCHALL "[^\n]* W [^\n]*" weak "${symbols}")
    if(weak)
        string(REPLACE ";" "\n" weak "${weak}")
        message(FATAL_ERROR "${object} defines weak functions:\n${weak}")
    endif()
    execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${object}")
    endif()
    string(REGEX MATCHALL "[.]text[$][^ \n]*" merged "${sections}")
    if(merged)
        string(REPLACE ";" "\n" merged "${merged}")
        message(FATAL_ERROR "${object} has functions to be merged:\n${merged}")
    endif()
    message(STATUS "${object}: no weak function")
endforeach()
