# Checks the built module's dynamic interface: exactly one defined symbol,
# CreatePlugin, and the expected SONAME and file names.
#   cmake -DMODULE=... -DNM=... -DOBJDUMP=... -DSONAME=... -P check_exports.cmake

execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX REPLACE "[^\n]* ([^ \n]+)\n" "\\1;" names "${symbols}")
list(FILTER names EXCLUDE REGEX "^$")
if(NOT names STREQUAL "CreatePlugin")
    message(FATAL_ERROR "module exports [${names}], expected only CreatePlugin:\n${symbols}")
endif()
if(NOT symbols MATCHES " T CreatePlugin\n")
    message(FATAL_ERROR "CreatePlugin is not a defined function:\n${symbols}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "SONAME +${SONAME}\n")
    message(FATAL_ERROR "SONAME is not ${SONAME}")
endif()
get_filename_component(real ${MODULE} REALPATH)
get_filename_component(real_name ${real} NAME)
if(NOT real_name STREQUAL "${REAL_NAME}")
    message(FATAL_ERROR "module file is ${real_name}, expected ${REAL_NAME}")
endif()
message(STATUS "exports: ${names}; SONAME ${SONAME}; file ${real_name}")
