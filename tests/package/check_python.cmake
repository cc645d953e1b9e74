# Installs the build into a fresh prefix and runs the Python package's tests
# against that install, with a Python that has pytest; says "skipped" when
# none has it. TESTS is the tests folder or a list of test files. For a
# sanitized build, PRELOAD lists the sanitizer's runtime (and the C++
# runtime, whose throw it must find at start-up) for LD_PRELOAD: a plain
# Python then loads the sanitized libraries, and the sanitizer checks every
# call into them (leaks aside: the interpreter's own are many).
#   cmake -DBUILD_DIR=... -DWORK_DIR=... "-DTESTS=..." "-DPYTHONS=..." ["-DPRELOAD=..."]
#         -P check_python.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

set(python "")
foreach(candidate ${PYTHONS})
    execute_process(COMMAND ${candidate} -c "import pytest" RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
        set(python ${candidate})
        break()
    endif()
endforeach()
if(NOT python)
    message("skipped: no Python with pytest among ${PYTHONS} (Debian: apt-get install python3-pytest)")
    return()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(ENV{PYTHONPATH} ${prefix}/lib/python3/dist-packages)
set(ENV{VELMORANTIX_TEST_TOOL} ${prefix}/bin/velmorantix)
if(PRELOAD)
    list(JOIN PRELOAD " " preload)
    set(ENV{LD_PRELOAD} "${preload}")
    set(ENV{ASAN_OPTIONS} "detect_leaks=0")
    set(ENV{UBSAN_OPTIONS} "print_stacktrace=1")
endif()
execute_process(COMMAND ${python} -m pytest -q -p no:cacheprovider ${TESTS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Python package's tests failed (${rc})")
endif()
