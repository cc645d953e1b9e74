# Installs the build into a fresh prefix, builds the consumer project
# against it, runs it, and checks the pkg-config file; with CXX_COMPILER, the
# C++17 consumer of the raw interfaces is built with pkg-config's flags too.
# With C_COMPILER, a C program is built against the C interface too.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... [-DCXX_COMPILER=...]
#         [-DC_COMPILER=...] -P check_package.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# The ciphertext of "hi" under the key "01234567", which the C and the raw
# C++ consumers print.
set(known_answer "ec3ea08cd79ce547")

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
message(STATUS "consumer: ${last_output}")
if(NOT last_output MATCHES "^Velmorantix ${prefix}/")
    message(FATAL_ERROR "the consumer did not load the installed module")
endif()
# Again on the portable path, chosen through glibc's switch for masking CPU
# features (where there is no AVX2 this changes nothing).
set(ENV{GLIBC_TUNABLES} "glibc.cpu.hwcaps=-AVX2")
run(${WORK_DIR}/build/consumer)
unset(ENV{GLIBC_TUNABLES})
# The raw interfaces' consumer, built as C++17 (it checks that itself).
run(${WORK_DIR}/build/raw_consumer)
message(STATUS "C++17 raw consumer: ${last_output}")
if(NOT last_output MATCHES "^${known_answer} ${prefix}/")
    message(FATAL_ERROR "the C++17 consumer did not encrypt with the installed module")
endif()

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
    set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
    file(GLOB pc_dirs ${prefix}/*/pkgconfig ${prefix}/*/*/pkgconfig)
    string(REPLACE ";" ":" pc_path "${pc_dirs}")
    set(ENV{PKG_CONFIG_PATH} "${pc_path}")
    run(${PKG_CONFIG} --variable=module velmorantix)
    string(STRIP "${last_output}" module)
    if(NOT EXISTS "${module}")
        message(FATAL_ERROR "pkg-config names a module that is not there: ${module}")
    endif()
    # The host chooses its language standard.
    run(${PKG_CONFIG} --cflags velmorantix)
    if(last_output MATCHES "-std=")
        message(FATAL_ERROR "pkg-config's flags set the language standard: ${last_output}")
    endif()
    separate_arguments(cflags UNIX_COMMAND "${last_output}")
    run(${PKG_CONFIG} --libs velmorantix)
    separate_arguments(libs UNIX_COMMAND "${last_output}")
    run(${PKG_CONFIG} --modversion velmorantix)
    message(STATUS "pkg-config: module ${module}, version ${last_output}")
    # A C++17 host of the raw interfaces needs no more than these flags.
    if(CXX_COMPILER)
        run(${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror -pedantic-errors ${cflags}
            "-DMODULE_PATH=\"${module}\"" ${SOURCE_DIR}/consumer/raw_consumer.cpp
            -o ${WORK_DIR}/raw_consumer_pkg_config ${libs})
        run(${WORK_DIR}/raw_consumer_pkg_config)
        message(STATUS "C++17 raw consumer through pkg-config: ${last_output}")
        if(NOT last_output MATCHES "^${known_answer} ${prefix}/")
            message(FATAL_ERROR "the C++17 consumer built through pkg-config did not encrypt "
                                "with the installed module")
        endif()
    endif()
endif()

# A C99 program compiles against the installed header and links the host
# library, which finds the installed module by itself.
if(C_COMPILER)
    file(GLOB host_library ${prefix}/lib/libvelmorantix-host.so ${prefix}/*/*/libvelmorantix-host.so
         ${prefix}/*/libvelmorantix-host.so)
    get_filename_component(libdir "${host_library}" DIRECTORY)
    run(${C_COMPILER} -std=c99 -pedantic -Wall -Werror -I${prefix}/include
        ${SOURCE_DIR}/c_consumer.c -o ${WORK_DIR}/c_consumer -L${libdir} -lvelmorantix-host
        -Wl,-rpath,${libdir})
    run(${WORK_DIR}/c_consumer)
    message(STATUS "C consumer: ${last_output}")
    if(NOT last_output MATCHES "^${known_answer} ${prefix}/")
        message(FATAL_ERROR "the C consumer did not encrypt with the installed module")
    endif()
    if(PKG_CONFIG)
        run(${PKG_CONFIG} --libs velmorantix-host)
        if(NOT last_output MATCHES "-lvelmorantix-host")
            message(FATAL_ERROR "pkg-config's velmorantix-host does not link it: ${last_output}")
        endif()
    endif()
endif()

# The installed tool finds the installed module by itself.
run(${prefix}/bin/velmorantix info)
if(NOT last_output MATCHES "module: +${prefix}/")
    message(FATAL_ERROR "the installed tool did not find the installed module:\n${last_output}")
endif()

# A host built against the install finds the installed module by itself
# with the install's library folder on the loader's path, also once the
# install is moved: the headers name no folder of the build's.
file(GLOB module_file ${prefix}/lib/libvelmorantix.so.1 ${prefix}/*/*/libvelmorantix.so.1
     ${prefix}/*/libvelmorantix.so.1)
get_filename_component(libdir "${module_file}" DIRECTORY)
file(RELATIVE_PATH libdir_in_prefix ${prefix} ${libdir})
set(moved ${WORK_DIR}/moved)
foreach(place ${prefix} ${moved})
    if(place STREQUAL "${moved}")
        file(RENAME ${prefix} ${moved})
    endif()
    set(ENV{LD_LIBRARY_PATH} ${place}/${libdir_in_prefix})
    run(${WORK_DIR}/build/default_consumer)
    message(STATUS "C++ host with Module(), the install in ${place}: ${last_output}")
    if(NOT last_output STREQUAL "Velmorantix ${place}/${libdir_in_prefix}/libvelmorantix.so.1 ${known_answer}\n")
        message(FATAL_ERROR "the C++ host did not find the installed module in ${place}")
    endif()
endforeach()
unset(ENV{LD_LIBRARY_PATH})
file(RENAME ${moved} ${prefix})
