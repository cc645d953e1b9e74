# Compiles each header of include/velmorantix on its own, as a host that
# includes only that one would: every header includes what it uses, and
# host.hpp's parts stand alone.
#   cmake -DCOMPILER=... -DFLAGS="a;b" -DINCLUDE_DIR=... -DWORK_DIR=...
#         -P check_headers_stand_alone.cmake

file(GLOB headers RELATIVE ${INCLUDE_DIR}
     ${INCLUDE_DIR}/velmorantix/*.h ${INCLUDE_DIR}/velmorantix/*.hpp)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(header ${headers})
    string(MAKE_C_IDENTIFIER ${header} name)
    set(source ${WORK_DIR}/${name}.cpp)
    file(WRITE ${source} "#include \"${header}\"\n")
    execute_process(COMMAND ${COMPILER} ${FLAGS} -I${INCLUDE_DIR} -fsyntax-only ${source}
                    RESULT_VARIABLE rc ERROR_VARIABLE errors)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${header} does not compile on its own:\n${errors}")
    endif()
endforeach()
list(LENGTH headers count)
message(STATUS "${count} headers, each compiling on its own")
