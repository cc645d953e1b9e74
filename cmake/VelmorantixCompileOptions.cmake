# Options every target of the project shares: warnings and, for the
# sanitizer presets, the sanitizer flags. A sanitized module can only be
# loaded into a sanitized host, so they apply to everything alike.

add_library(velmorantix_options INTERFACE)
target_compile_options(velmorantix_options INTERFACE -Wall -Wextra -Wpedantic)
if(VELMORANTIX_WERROR)
    target_compile_options(velmorantix_options INTERFACE -Werror)
endif()

# Without the AVX2 paths (dispatch/avx2_target.hpp decides from the
# compiler's target; this opts out). Set for every file alike, so the chooser
# and the code agree.
if(NOT VELMORANTIX_AVX2)
    add_compile_definitions(VELMORANTIX_DISABLE_AVX2)
endif()
if(NOT VELMORANTIX_AVX512)
    add_compile_definitions(VELMORANTIX_DISABLE_AVX512)
endif()
if(VELMORANTIX_AVX512_EMULATED)
    find_path(VELMORANTIX_SIMDE_INCLUDE simde/x86/avx512.h)
    if(NOT VELMORANTIX_SIMDE_INCLUDE)
        message(FATAL_ERROR "VELMORANTIX_AVX512_EMULATED needs SIMDe (Debian: apt-get install libsimde-dev)")
    endif()
    add_compile_definitions(VELMORANTIX_AVX512_EMULATED)
    include_directories(SYSTEM ${VELMORANTIX_SIMDE_INCLUDE})
    # SIMDe's 512-bit type is a compiler vector, passed between the
    # kernels' own functions (internal ones, all built alike) in a way GCC
    # warns would differ from code built for AVX-512.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-psabi)
    endif()
endif()

# On Windows the DLL and every program carry their C++ runtime (libstdc++,
# libgcc, winpthread linked in), so nothing needs MinGW's DLLs beside it.
if(MINGW)
    add_link_options(-static)
endif()

if(VELMORANTIX_SANITIZE STREQUAL "address")
    set(_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
elseif(VELMORANTIX_SANITIZE STREQUAL "thread")
    set(_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VELMORANTIX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VELMORANTIX_SANITIZE must be address, thread or empty")
endif()
if(_sanitize_flags)
    add_compile_options(${_sanitize_flags})
    add_link_options(${_sanitize_flags})
endif()

if(VELMORANTIX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VELMORANTIX_FUZZ needs clang")
    endif()
    # Coverage for the fuzzer in everything, the module included.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A shared library on an ELF system: its dynamic interface is what the
# version script lists (hidden visibility keeps our own symbols in; the
# script also keeps in what the standard library's headers would export),
# every symbol resolved at link time (sanitizer runtimes come with the host,
# so only plain builds can insist), the project's version in its file name
# and SONAME, and the output folder shared with the tool.
function(velmorantix_elf_library target exports_map)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${exports_map}")
    if(VELMORANTIX_SANITIZE STREQUAL "")
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        LIBRARY_OUTPUT_DIRECTORY ${VELMORANTIX_OUTPUT_DIR}
        LINK_DEPENDS ${exports_map})
endfunction()
