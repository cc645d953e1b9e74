# Where code for an instruction-set extension may stand.
#
# With OBJECTS (the module's): fails if an object file compiled for an
# instruction-set extension defines a weak function (ELF) or a function in a
# section of its own to be merged (COFF's ".text$" sections): such a symbol
# is merged with copies from other objects, and the one the linker keeps then
# runs for every caller, portable ones too.
#
# With BINARIES (host-side programs and libraries, which choose a code path
# in one place only, the Base64 classifier of velmorantix/base64_check.hpp):
# fails if a binary holds any of the module's dispatch code (its chooser and
# CPU checks), or AVX code (ymm registers, VEX-encoded instructions) in any
# function but the classifier's AVX2 loops, which only its chooser calls.
#   cmake -DNM=... -DOBJDUMP=... -DOBJECTS="a.o|b.o" -P check_isa_symbols.cmake
#   cmake -DNM=... -DOBJDUMP=... -DBINARIES="a|b" -DWORK_DIR=... -P check_isa_symbols.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" binaries "${BINARIES}")
if(objects STREQUAL "" AND binaries STREQUAL "")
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

foreach(binary IN LISTS binaries)
    get_filename_component(name ${binary} NAME)
    # Mangled names: a namespace stands in them as its length and name.
    refuse(${binary} "[^\n]*11velmorantix8dispatch[^\n]*" "holds the module's dispatch code" ${NM})

    set(listing ${WORK_DIR}/${name}.s)
    file(MAKE_DIRECTORY ${WORK_DIR})
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${binary}
                    OUTPUT_FILE ${listing} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "objdump failed on ${binary}")
    endif()
    # Only the lines that start a function or use AVX.
    file(STRINGS ${listing} lines REGEX "(^[0-9a-f]+ <[^>]*>:$)|(%ymm)|(:[ \t]+v[a-z0-9]+ .*%xmm)")
    file(REMOVE ${listing})
    set(function "")
    set(outside "")
    set(loops 0)
    foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-f]+ <([^>]*)>:$")
            set(function "${CMAKE_MATCH_1}")
        elseif(function MATCHES "17base64_lanes_avx2")
            set(loops 1)
        else()
            list(APPEND outside "${function}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES outside)
    if(outside)
        string(REPLACE ";" "\n" outside "${outside}")
        message(FATAL_ERROR "${binary} has AVX code outside the classifier's AVX2 loops:\n${outside}")
    endif()
    message(STATUS "${name}: no dispatch code; AVX code only in the classifier's loops (${loops})")
endforeach()
