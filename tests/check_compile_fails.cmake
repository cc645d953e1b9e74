# Compiles SOURCE once with no case defined, which must succeed, then once
# per case of CASES ("NAME=regex|NAME=regex"), which must fail with a
# message matching the regex: the headers refuse that misuse, and for the
# stated reason. With ONE_ERROR, that message must also be the only error
# the compiler reports, so a reader sees the reason and nothing after it.
#   cmake -DCOMPILER=... -DFLAGS="a;b" -DSOURCE=... -DCASES=... [-DONE_ERROR=ON]
#         -P check_compile_fails.cmake
set(command ${COMPILER} ${FLAGS} -fsyntax-only ${SOURCE})
execute_process(COMMAND ${command} RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the correct form does not compile:\n${errors}")
endif()
string(REPLACE "|" ";" cases "${CASES}")
foreach(case IN LISTS cases)
    if(NOT case MATCHES "^([A-Z_0-9]+)=(.+)$")
        message(FATAL_ERROR "not a NAME=regex case: \"${case}\"")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(expected "${CMAKE_MATCH_2}")
    execute_process(COMMAND ${command} -D${name} RESULT_VARIABLE rc ERROR_VARIABLE errors)
    if(rc EQUAL 0)
        message(FATAL_ERROR "${name}: compiles, but must not")
    endif()
    if(NOT errors MATCHES "${expected}")
        message(FATAL_ERROR "${name}: fails, but not with \"${expected}\":\n${errors}")
    endif()
    string(REGEX MATCHALL "error:" error_lines "${errors}")
    list(LENGTH error_lines error_count)
    if(ONE_ERROR AND NOT error_count EQUAL 1)
        message(FATAL_ERROR "${name}: ${error_count} errors, not the one:\n${errors}")
    endif()
    message(STATUS "${name}: refused")
endforeach()
