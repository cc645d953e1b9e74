# Compiles SOURCE once with no case defined, which must succeed, then once
# per case of CASES ("NAME=regex|NAME=regex"), which must fail with a
# message matching the regex: the headers refuse that misuse, and for the
# stated reason.
#   cmake -DCOMPILER=... -DFLAGS="a;b" -DSOURCE=... -DCASES=... -P check_compile_fails.cmake
set(command ${COMPILER} ${FLAGS} -fsyntax-only ${SOURCE})
execute_process(COMMAND ${command} RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the correct form does not compile:\n${errors}")
endif()
string(REPLACE "|" ";" cases "${CASES}")
foreach(case IN LISTS cases)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" ignored "${case}")
    set(name ${CMAKE_MATCH_1})
    set(expected "${CMAKE_MATCH_2}")
    execute_process(COMMAND ${command} -D${name} RESULT_VARIABLE rc ERROR_VARIABLE errors)
    if(rc EQUAL 0)
        message(FATAL_ERROR "${name}: compiles, but must not")
    endif()
    if(NOT errors MATCHES "${expected}")
        message(FATAL_ERROR "${name}: fails, but not with \"${expected}\":\n${errors}")
    endif()
    message(STATUS "${name}: refused")
endforeach()
