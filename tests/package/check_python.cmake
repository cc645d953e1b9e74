# Installs the build into a fresh prefix and runs the Python package's tests
# against that install, with a Python that has pytest; says "skipped" when
# none has it.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DTESTS=... "-DPYTHONS=..." -P check_python.cmake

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
execute_process(COMMAND ${python} -m pytest -q -p no:cacheprovider ${TESTS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Python package's tests failed (${rc})")
endif()
