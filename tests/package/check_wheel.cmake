# The Python distribution as a user gets it: importing the unbuilt checkout
# says how to build; an sdist of the checkout (with the Python tests in it),
# then the wheel from that sdist with python3 -m build --no-isolation, its
# tag held to the manylinux rules and its libraries stripped
# (tests/package/wheel_check.py); the wheel installed into a fresh virtual
# environment with no system site packages and checked there, also under
# any other Python 3 of PYTHONS (pyenv's, say), then uninstalled; the
# checkout installed editable (pip install -e) into another environment,
# imported from its own files with the libraries built for it, and
# uninstalled; and the sdist's pytest suite against the wheel in a last
# environment that sees the system's pytest. Says "skipped" when no Python
# here has build, setuptools, wheel and venv.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DTOOL=... -DVERSION=... "-DPYTHONS=..." -P check_wheel.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

set(python "")
foreach(candidate ${PYTHONS})
    execute_process(COMMAND ${candidate} -c "import build, setuptools, wheel, venv, ensurepip"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
        set(python ${candidate})
        break()
    endif()
endforeach()
if(NOT python)
    message("skipped: no Python with build, setuptools, wheel and venv among ${PYTHONS}"
            " (Debian: apt-get install python3-build python3-venv python3-pip)")
    return()
endif()

# What the caller's environment would slip in: another package folder, or a
# pip configured to reach an index.
unset(ENV{PYTHONPATH})
unset(ENV{PIP_INDEX_URL})
unset(ENV{PIP_EXTRA_INDEX_URL})
set(ENV{PIP_NO_INDEX} 1)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)

# The checkout itself holds no libraries: importing from it says how to
# build, in one line.
set(ENV{PYTHONPATH} ${SOURCE_DIR}/python)
execute_process(COMMAND ${python} -c "import velmorantix" RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_VARIABLE err)
unset(ENV{PYTHONPATH})
string(REGEX MATCH "[^\n]+\n?$" last_line "${err}")
if(rc EQUAL 0 OR NOT last_line MATCHES "^ImportError: velmorantix is not built: run `pip install \\.`")
    message(FATAL_ERROR "importing the unbuilt checkout said:\n${err}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
# A copy of the checkout without its build folders: making the sdist writes
# the package's .egg-info beside the sources, and the checkout stays as it is.
# No folder of the sources is named like these.
file(COPY ${SOURCE_DIR}/ DESTINATION ${WORK_DIR}/checkout
     PATTERN .git EXCLUDE PATTERN .cache EXCLUDE PATTERN build EXCLUDE PATTERN out EXCLUDE
     PATTERN dist EXCLUDE PATTERN *.egg-info EXCLUDE)
set(dist ${WORK_DIR}/dist)
run(${python} -m build --no-isolation --sdist --outdir ${dist} ${WORK_DIR}/checkout)
file(GLOB sdist ${dist}/velmorantix-*.tar.gz)
file(ARCHIVE_EXTRACT INPUT ${sdist} DESTINATION ${WORK_DIR}/unpacked)
file(GLOB unpacked ${WORK_DIR}/unpacked/velmorantix-*)
set(suite ${unpacked}/tests/python)
if(NOT EXISTS ${suite}/test_velmorantix.py OR NOT EXISTS ${unpacked}/tests/interfaces/cases.txt)
    message(FATAL_ERROR "the sdist has no Python tests (${suite})")
endif()
run(${python} -m build --no-isolation --wheel --outdir ${dist} ${unpacked})
file(GLOB wheel ${dist}/velmorantix-*.whl)
get_filename_component(wheel_name "${wheel}" NAME)
message("built ${wheel_name}")
# Native code inside: a wheel for this platform, for any Python 3.
if(NOT wheel_name MATCHES "^velmorantix-[0-9.]+-py3-none-(manylinux_2_[0-9]+_|linux_)[a-z0-9_]+\\.whl$")
    message(FATAL_ERROR "the wheel is not tagged py3-none-<platform>: ${wheel_name}")
endif()
execute_process(COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/wheel_check.py wheel ${wheel}
                        ${SOURCE_DIR}/README.md
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the wheel failed its check (${rc})")
endif()

set(venv ${WORK_DIR}/venv)
run(${python} -m venv ${venv})
set(venv_python ${venv}/bin/python)
run(${venv_python} -m pip install --no-deps ${wheel})
# Run from elsewhere than the checkout, so only the installed package is found.
execute_process(COMMAND ${venv_python} ${CMAKE_CURRENT_LIST_DIR}/wheel_check.py installed ${VERSION}
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed wheel failed its check (${rc})")
endif()
run(${venv_python} -m pip show velmorantix)
if(NOT last_output MATCHES "Name: velmorantix\n" OR NOT last_output MATCHES "Version: ${VERSION}\n"
   OR NOT last_output MATCHES "License: MIT\n")
    message(FATAL_ERROR "pip show velmorantix said:\n${last_output}")
endif()
# Any other Python 3 here (one not Debian's, as pyenv's) takes the same wheel.
foreach(other ${PYTHONS})
    execute_process(COMMAND ${other} -c "import ensurepip, os, sys; print(os.path.realpath(sys.executable))"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE other_executable ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${python} -c "import os, sys; print(os.path.realpath(sys.executable))"
                    OUTPUT_VARIABLE builder_executable OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0 OR other_executable STREQUAL builder_executable)
        continue()
    endif()
    set(other_venv ${WORK_DIR}/venv-other)
    file(REMOVE_RECURSE ${other_venv})
    run(${other} -m venv ${other_venv})
    run(${other_venv}/bin/python -m pip install --no-deps ${wheel})
    execute_process(COMMAND ${other_venv}/bin/python ${CMAKE_CURRENT_LIST_DIR}/wheel_check.py
                            installed ${VERSION}
                    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "the wheel failed its check under ${other_executable} (${rc})")
    endif()
endforeach()

run(${venv_python} -m pip uninstall -y velmorantix)
execute_process(COMMAND ${venv_python} ${CMAKE_CURRENT_LIST_DIR}/wheel_check.py uninstalled
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pip uninstall left velmorantix behind (${rc})")
endif()

# An editable install of the checkout, as a developer makes one: with no
# index, pip builds with the system's setuptools and wheel, so this
# environment sees the system's packages.
set(editable_venv ${WORK_DIR}/venv-editable)
run(${python} -m venv --system-site-packages ${editable_venv})
run(${editable_venv}/bin/python -m pip install --no-build-isolation --no-deps -e ${WORK_DIR}/checkout)
execute_process(COMMAND ${editable_venv}/bin/python ${CMAKE_CURRENT_LIST_DIR}/wheel_check.py
                        editable ${VERSION} ${WORK_DIR}/checkout
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the editable install failed its check (${rc})")
endif()
run(${editable_venv}/bin/python -m pip uninstall -y velmorantix)
execute_process(COMMAND ${editable_venv}/bin/python ${CMAKE_CURRENT_LIST_DIR}/wheel_check.py
                        uninstalled ${WORK_DIR}/checkout
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pip uninstall left the editable install behind (${rc})")
endif()

# The sdist's pytest suite against the wheel: this environment sees the
# system's packages only to find pytest there.
execute_process(COMMAND ${python} -c "import pytest" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
    message("not run: the pytest suite, since ${python} has no pytest (Debian: python3-pytest)")
    return()
endif()
set(suite_venv ${WORK_DIR}/venv-pytest)
run(${python} -m venv --system-site-packages ${suite_venv})
set(suite_python ${suite_venv}/bin/python)
run(${suite_python} -m pip install --no-deps ${wheel})
execute_process(COMMAND ${suite_python} ${CMAKE_CURRENT_LIST_DIR}/wheel_check.py installed ${VERSION}
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the wheel in the pytest environment failed its check (${rc})")
endif()
set(ENV{VELMORANTIX_TEST_TOOL} ${TOOL})
execute_process(COMMAND ${suite_python} -m pytest -q -p no:cacheprovider ${suite}
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Python package's tests failed against the wheel (${rc})")
endif()
