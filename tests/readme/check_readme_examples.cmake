# Runs the README's examples as a reader would: installs the build into a
# fresh prefix, takes every fenced code block that an HTML comment
# "<!-- example: LANGUAGE -->" marks (the comment on the line just before the
# block's fence; a reader of the rendered page sees nothing of it), puts it in
# this folder's frame for its language (frame.LANGUAGE.in: the includes, the
# setup it leaves to the reader and checks of what it made), builds it against
# the install as the README says and runs it.
#   LANGUAGE  cpp     the C++ host wrapper; the block's #include lines go to
#                     the top of the program, the rest into main; the program
#                     is put in the install's bin folder, where a user's
#                     program finds the installed module
#             c       the C interface, the same way
#             python  the Python package, the block as the script
#             sh      the command-line tool, the block run by sh in a fresh
#                     folder
# What cannot run here (no C compiler, no python3) is named, not run. With
# nothing run at all the script says "skipped: " and why.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DREADME=... [-DCXX_COMPILER=...]
#         [-DC_COMPILER=...] [-DPYTHON=...] -P check_readme_examples.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../package/run_command.cmake)
set(frames ${CMAKE_CURRENT_LIST_DIR})

file(READ ${README} readme)
set(blocks "")
set(position 0)
set(marker_pattern "<!-- example: ([a-z]+) -->\n```[a-z]*\n")
while(TRUE)
    string(SUBSTRING "${readme}" ${position} -1 rest)
    string(FIND "${rest}" "<!-- example:" start)
    if(start EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${rest}" ${start} -1 rest)
    if(NOT rest MATCHES "^${marker_pattern}")
        string(SUBSTRING "${rest}" 0 60 shown)
        message(FATAL_ERROR "a marker not on the line before a code block's fence: ${shown}")
    endif()
    set(language ${CMAKE_MATCH_1})
    string(LENGTH "${CMAKE_MATCH_0}" head_length)
    string(SUBSTRING "${rest}" ${head_length} -1 rest)
    string(FIND "${rest}" "\n```" end)
    if(end EQUAL -1)
        message(FATAL_ERROR "the ${language} example's block has no closing fence")
    endif()
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" 0 ${end} block)
    list(LENGTH blocks number)
    set(example_${number}_language ${language})
    set(example_${number}_text "${block}")
    list(APPEND blocks ${number})
    math(EXPR position "${position} + ${start} + ${head_length} + ${end}")
endwhile()
if(blocks STREQUAL "")
    message(FATAL_ERROR "${README} marks no example")
endif()

# The install, and a search of it as pkg-config does it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB pc_dirs ${prefix}/*/pkgconfig ${prefix}/*/*/pkgconfig)
list(GET pc_dirs 0 pc_dir)
get_filename_component(libdir ${pc_dir} DIRECTORY)
string(REPLACE ";" ":" pc_path "${pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "${pc_path}")
find_program(PKG_CONFIG pkg-config)
# The examples find the installed module by themselves: nothing may point
# them elsewhere.
unset(ENV{VELMORANTIX_PLUGIN})
set(ENV{PATH} "${prefix}/bin:$ENV{PATH}")

# flags_of(VARIABLE PACKAGE FALLBACK...): what pkg-config gives to build
# against PACKAGE, or without pkg-config the flags the README names.
function(flags_of variable package)
    if(PKG_CONFIG)
        run(${PKG_CONFIG} --cflags --libs ${package})
        separate_arguments(flags UNIX_COMMAND "${last_output}")
    else()
        set(flags ${ARGN})
    endif()
    set(${variable} ${flags} PARENT_SCOPE)
endfunction()

# frame(LANGUAGE NAME EXTENSION): writes the example's program into
# ${NAME}.${EXTENSION} of the work folder and leaves its path in program.
macro(frame language name extension)
    set(EXAMPLE_PREFIX "${prefix}")
    set(EXAMPLE_INCLUDES "")
    set(EXAMPLE_BODY "${text}")
    if(language MATCHES "^(cpp|c)$")
        # A ";" in an include's comment would split the list of them.
        string(ASCII 1 semicolon)
        string(REPLACE ";" "${semicolon}" escaped "${text}")
        string(REGEX MATCHALL "#include[^\n]*" includes "${escaped}")
        list(JOIN includes "\n" EXAMPLE_INCLUDES)
        string(REPLACE "${semicolon}" ";" EXAMPLE_INCLUDES "${EXAMPLE_INCLUDES}")
        string(REGEX REPLACE "#include[^\n]*\n" "" EXAMPLE_BODY "${text}")
    endif()
    set(program ${WORK_DIR}/${name}.${extension})
    configure_file(${frames}/frame.${language}.in ${program} @ONLY)
endmacro()

set(ran "")
set(not_run "")
foreach(number IN LISTS blocks)
    set(language ${example_${number}_language})
    set(text "${example_${number}_text}")
    set(name readme_${language}_${number})
    if(language STREQUAL "cpp")
        if(NOT CXX_COMPILER)
            list(APPEND not_run "${name} (no C++ compiler given)")
            continue()
        endif()
        frame(cpp ${name} cpp)
        flags_of(flags velmorantix -I${prefix}/include -ldl)
        # Installed beside the tool, with the runpath that leads the loader
        # from there to the install's library folder, as the tool's does.
        file(RELATIVE_PATH bin_to_libdir ${prefix}/bin ${libdir})
        run(${CXX_COMPILER} -std=c++20 -Wall -Wextra -Werror ${program} -o ${prefix}/bin/${name}
            ${flags} "-Wl,-rpath,$ORIGIN/${bin_to_libdir}")
        run(${prefix}/bin/${name})
    elseif(language STREQUAL "c")
        if(NOT C_COMPILER)
            list(APPEND not_run "${name} (no C compiler, or no C interface in this build)")
            continue()
        endif()
        frame(c ${name} c)
        flags_of(flags velmorantix-host -I${prefix}/include -L${libdir} -lvelmorantix-host)
        run(${C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror ${program}
            -o ${WORK_DIR}/${name} ${flags} -Wl,-rpath,${libdir})
        run(${WORK_DIR}/${name})
    elseif(language STREQUAL "python")
        if(NOT PYTHON)
            list(APPEND not_run "${name} (no python3 found)")
            continue()
        endif()
        file(GLOB package_dirs ${prefix}/lib/python3*/*-packages)
        if(package_dirs STREQUAL "")
            list(APPEND not_run "${name} (the install has no Python package)")
            continue()
        endif()
        frame(python ${name} py)
        string(REPLACE ";" ":" python_path "${package_dirs}")
        set(ENV{PYTHONPATH} "${python_path}")
        run(${PYTHON} ${program})
        unset(ENV{PYTHONPATH})
    elseif(language STREQUAL "sh")
        if(NOT EXISTS ${prefix}/bin/velmorantix)
            list(APPEND not_run "${name} (the build has no command-line tool)")
            continue()
        endif()
        frame(sh ${name} sh)
        file(MAKE_DIRECTORY ${WORK_DIR}/${name}.d)
        execute_process(COMMAND sh ${program} WORKING_DIRECTORY ${WORK_DIR}/${name}.d
            RESULT_VARIABLE rc OUTPUT_VARIABLE last_output ERROR_VARIABLE err TIMEOUT 120)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "failed (${rc}): sh ${program}\n${last_output}\n${err}")
        endif()
    else()
        message(FATAL_ERROR "no frame for the README's ${language} examples")
    endif()
    string(STRIP "${last_output}" shown)
    message(STATUS "${name}: ran\n${shown}")
    list(APPEND ran ${name})
endforeach()

foreach(reason IN LISTS not_run)
    message(STATUS "not run: ${reason}")
endforeach()
if(ran STREQUAL "")
    message("skipped: no README example can run here")
endif()
