# Installs a build's development files into a fresh prefix and checks that
# its include folder holds exactly the headers of the source tree, byte for
# byte: nothing the build writes, so no configured folder and no
# architecture. Every build then installs the same headers, and Debian's
# libvelmorantix-dev can be Multi-Arch: same.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DINCLUDEDIR=include
#         -P check_installed_headers.cmake

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR} --component development
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the install failed (${rc}):\n${err}")
endif()

set(installed_root ${WORK_DIR}/${INCLUDEDIR})
file(GLOB_RECURSE installed RELATIVE ${installed_root} ${installed_root}/*)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/velmorantix/*)
list(FILTER sources EXCLUDE REGEX "(^|/)\\.clang-tidy$")
list(SORT installed)
list(SORT sources)
if(NOT installed STREQUAL sources)
    set(extra ${installed})
    list(REMOVE_ITEM extra ${sources})
    set(missing ${sources})
    list(REMOVE_ITEM missing ${installed})
    message(FATAL_ERROR "the installed headers are not the sources'; "
                        "installed only: ${extra}; not installed: ${missing}")
endif()
foreach(header ${installed})
    file(SHA256 ${installed_root}/${header} installed_hash)
    file(SHA256 ${SOURCE_DIR}/include/${header} source_hash)
    if(NOT installed_hash STREQUAL source_hash)
        message(FATAL_ERROR "the installed ${header} differs from the source's")
    endif()
endforeach()
list(LENGTH installed count)
message(STATUS "${count} installed headers, each the source's")
