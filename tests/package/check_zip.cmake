# Makes the Windows ZIP, unpacks it, checks it holds what README-Windows.txt
# lists, and builds the C consumer against the unpacked files alone, with
# MinGW's import library, then runs it beside the two DLLs: the host DLL must
# find the module beside itself. The unpacked velmorantix.exe, too, encrypts
# with the module beside it.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DC_COMPILER=...
#         -DEMULATOR=... -P check_zip.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_CPACK_COMMAND} -G ZIP -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB zip ${WORK_DIR}/velmorantix-*-win64.zip)
if(NOT zip)
    message(FATAL_ERROR "no ZIP was made in ${WORK_DIR}")
endif()
# Unpacked into a folder whose name is not in any one code page, as a
# user's folder may be: the DLLs and the tool find each other there.
set(unpacked "${WORK_DIR}/unpacked-é-ключ")
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${unpacked})
file(GLOB top ${unpacked}/velmorantix-*)
foreach(file bin/velmorantix.exe bin/velmorantix.dll bin/velmorantix-host.dll
             lib/libvelmorantix-host.dll.a
             lib/velmorantix-host.lib include/velmorantix/velmorantix.h
             include/velmorantix/host.hpp LICENSE README-Windows.txt)
    if(NOT EXISTS ${top}/${file})
        message(FATAL_ERROR "the ZIP has no ${file}")
    endif()
endforeach()

run(${C_COMPILER} -std=c99 -pedantic -Wall -Werror -I${top}/include ${SOURCE_DIR}/c_consumer.c
    -o ${top}/bin/c_consumer.exe -L${top}/lib -lvelmorantix-host)
run(${EMULATOR} ${top}/bin/c_consumer.exe)
message(STATUS "C consumer: ${last_output}")
if(NOT last_output MATCHES "^ec3ea08cd79ce547 .*velmorantix.dll")
    message(FATAL_ERROR "the C consumer did not encrypt with the module beside it")
endif()

file(WRITE ${WORK_DIR}/plain.txt "Now is the time for all ")
run(${CMAKE_COMMAND} -E env --unset=VELMORANTIX_PLUGIN ${EMULATOR} ${top}/bin/velmorantix.exe
    encrypt --key-hex 0123456789abcdef --base64 ${WORK_DIR}/plain.txt)
message(STATUS "velmorantix.exe: ${last_output}")
if(NOT last_output STREQUAL "RCPP/TKzh/Ngr8ayl3fWQOrVsiaLk6BX\n")
    message(FATAL_ERROR "the unpacked velmorantix.exe did not encrypt with the module beside it")
endif()
