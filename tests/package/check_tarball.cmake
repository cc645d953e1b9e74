# Makes the .tar.gz of the build with CPack, unpacks it, checks where its
# files are, and runs the unpacked tool and Python package, which must find
# the unpacked module wherever the tarball was unpacked.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCPACK=... -DLIBDIR=lib/<multiarch> [-DPYTHON=...]
#         -P check_tarball.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CPACK} -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB tarball ${WORK_DIR}/velmorantix-*.tar.gz)
if(NOT tarball)
    message(FATAL_ERROR "CPack made no .tar.gz in ${WORK_DIR}")
endif()
run(${CMAKE_COMMAND} -E tar xzf ${tarball} WORKING_DIRECTORY ${WORK_DIR})
file(GLOB root ${WORK_DIR}/velmorantix-*-Linux)
foreach(file
        bin/velmorantix
        ${LIBDIR}/libvelmorantix.so.1
        ${LIBDIR}/libvelmorantix-host.so.1
        ${LIBDIR}/libvelmorantix-host.so
        lib/python3/dist-packages/velmorantix/__init__.py
        lib/python3/dist-packages/velmorantix/_location.py
        include/velmorantix/host.hpp
        include/velmorantix/velmorantix.h
        ${LIBDIR}/pkgconfig/velmorantix.pc
        ${LIBDIR}/cmake/Velmorantix/VelmorantixConfig.cmake
        share/man/man1/velmorantix.1
        share/bash-completion/completions/velmorantix
        share/doc/velmorantix/copyright)
    if(NOT EXISTS ${root}/${file})
        message(FATAL_ERROR "the tarball has no ${file}")
    endif()
endforeach()
if(NOT IS_SYMLINK ${root}/${LIBDIR}/libvelmorantix.so.1)
    message(FATAL_ERROR "the SONAME file is not a link to the library")
endif()

# Moved elsewhere, as a user unpacks it, the tarball still finds itself.
file(RENAME ${root} ${WORK_DIR}/moved)
set(root ${WORK_DIR}/moved)

# The unpacked Python package finds the unpacked host library and module.
if(PYTHON)
    set(ENV{PYTHONPATH} ${root}/lib/python3/dist-packages)
    file(WRITE ${WORK_DIR}/use_package.py [[
import velmorantix
module = velmorantix.Module()
print(module.encrypt(b"hi", b"01234567").hex(), module.path)
]])
    run(${PYTHON} ${WORK_DIR}/use_package.py)
    unset(ENV{PYTHONPATH})
    if(NOT last_output MATCHES "^ec3ea08cd79ce547 ${root}/${LIBDIR}/libvelmorantix.so.1")
        message(FATAL_ERROR "the unpacked Python package did not use the unpacked module: ${last_output}")
    endif()
endif()

# The unpacked tool finds its own module, and round-trips a message.
set(tool ${root}/bin/velmorantix)
file(WRITE ${WORK_DIR}/message "from the package")
run(${tool} info)
if(NOT last_output MATCHES "module: +${root}/")
    message(FATAL_ERROR "${tool} did not find the module beside it:\n${last_output}")
endif()
run(${tool} encrypt --key-hex 0011223344556677 -o ${WORK_DIR}/sealed ${WORK_DIR}/message)
run(${tool} decrypt --key-hex 0011223344556677 ${WORK_DIR}/sealed)
if(NOT last_output STREQUAL "from the package")
    message(FATAL_ERROR "${tool} did not round-trip: ${last_output}")
endif()
message(STATUS "${tool}: works")
