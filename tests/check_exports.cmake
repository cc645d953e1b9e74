# Checks a built library's dynamic interface: exactly the defined functions
# EXPORTS lists (|-separated; the module's is CreatePlugin alone), and the
# expected SONAME and file names.
#   cmake -DMODULE=... -DEXPORTS=... -DNM=... -DOBJDUMP=... -DSONAME=... -DREAL_NAME=...
#         -P check_exports.cmake

execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX REPLACE "[^\n]* ([^ \n]+)\n" "\\1;" names "${symbols}")
list(FILTER names EXCLUDE REGEX "^$")
list(SORT names)
string(REPLACE "|" ";" expected "${EXPORTS}")
list(SORT expected)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "${MODULE} exports [${names}], expected [${expected}]:\n${symbols}")
endif()
foreach(name ${expected})
    if(NOT symbols MATCHES " T ${name}\n")
        message(FATAL_ERROR "${name} is not a defined function:\n${symbols}")
    endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "SONAME +${SONAME}\n")
    message(FATAL_ERROR "SONAME is not ${SONAME}")
endif()
get_filename_component(real ${MODULE} REALPATH)
get_filename_component(real_name ${real} NAME)
if(NOT real_name STREQUAL "${REAL_NAME}")
    message(FATAL_ERROR "library file is ${real_name}, expected ${REAL_NAME}")
endif()
message(STATUS "exports: ${names}; SONAME ${SONAME}; file ${real_name}")
