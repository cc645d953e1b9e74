# Makes the .deb and the .tar.gz of the build with CPack, unpacks the .deb
# with dpkg-deb, checks where its files are and what it depends on, and runs
# the unpacked tool, which must find the unpacked module. The tarball's tool
# must do the same.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCPACK=... -DLIBDIR=lib/<multiarch> [-DPYTHON=...]
#         -P check_deb.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CPACK} -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB deb ${WORK_DIR}/velmorantix_*.deb)
file(GLOB tarball ${WORK_DIR}/velmorantix-*.tar.gz)
if(NOT deb OR NOT tarball)
    message(FATAL_ERROR "CPack made no .deb or no .tar.gz in ${WORK_DIR}")
endif()

run(dpkg-deb -f ${deb} Depends)
message(STATUS "Depends: ${last_output}")
foreach(library libc6 libstdc\\+\\+6)
    if(NOT last_output MATCHES "${library}")
        message(FATAL_ERROR "the .deb does not depend on ${library}: ${last_output}")
    endif()
endforeach()

set(root ${WORK_DIR}/deb)
run(dpkg-deb -x ${deb} ${root})
foreach(file
        usr/bin/velmorantix
        usr/${LIBDIR}/libvelmorantix.so.1
        usr/${LIBDIR}/libvelmorantix-host.so.1
        usr/${LIBDIR}/libvelmorantix-host.so
        usr/lib/python3/dist-packages/velmorantix/__init__.py
        usr/lib/python3/dist-packages/velmorantix/_location.py
        usr/include/velmorantix/host.hpp
        usr/include/velmorantix/velmorantix.h
        usr/${LIBDIR}/pkgconfig/velmorantix.pc
        usr/${LIBDIR}/cmake/Velmorantix/VelmorantixConfig.cmake
        usr/share/man/man1/velmorantix.1
        usr/share/bash-completion/completions/velmorantix
        usr/share/doc/velmorantix/copyright)
    if(NOT EXISTS ${root}/${file})
        message(FATAL_ERROR "the .deb has no /${file}")
    endif()
endforeach()
if(NOT IS_SYMLINK ${root}/usr/${LIBDIR}/libvelmorantix.so.1)
    message(FATAL_ERROR "the SONAME file is not a link to the library")
endif()

# The unpacked Python package finds the unpacked host library and module.
if(PYTHON)
    set(ENV{PYTHONPATH} ${root}/usr/lib/python3/dist-packages)
    file(WRITE ${WORK_DIR}/use_package.py [[
import velmorantix
module = velmorantix.Module()
print(module.encrypt(b"hi", b"01234567").hex(), module.path)
]])
    run(${PYTHON} ${WORK_DIR}/use_package.py)
    unset(ENV{PYTHONPATH})
    if(NOT last_output MATCHES "^ec3ea08cd79ce547 ${root}/usr/${LIBDIR}/libvelmorantix.so.1")
        message(FATAL_ERROR "the unpacked Python package did not use the unpacked module: ${last_output}")
    endif()
endif()

# The unpacked tools find their own module, and round-trip a message.
run(${CMAKE_COMMAND} -E tar xzf ${tarball} WORKING_DIRECTORY ${WORK_DIR})
file(GLOB unpacked_tar_tool ${WORK_DIR}/velmorantix-*/bin/velmorantix)
file(WRITE ${WORK_DIR}/message "from the package")
foreach(tool ${root}/usr/bin/velmorantix ${unpacked_tar_tool})
    get_filename_component(prefix ${tool} DIRECTORY)
    get_filename_component(prefix ${prefix} DIRECTORY)
    run(${tool} info)
    if(NOT last_output MATCHES "module: +${prefix}/")
        message(FATAL_ERROR "${tool} did not find the module beside it:\n${last_output}")
    endif()
    run(${tool} encrypt --key-hex 0011223344556677 -o ${WORK_DIR}/sealed ${WORK_DIR}/message)
    run(${tool} decrypt --key-hex 0011223344556677 ${WORK_DIR}/sealed)
    if(NOT last_output STREQUAL "from the package")
        message(FATAL_ERROR "${tool} did not round-trip: ${last_output}")
    endif()
    message(STATUS "${tool}: works")
endforeach()
