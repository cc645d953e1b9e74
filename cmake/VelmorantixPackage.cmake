# The tarball of the install: `cmake --build --preset release --target
# package` makes velmorantix-<version>-Linux.tar.gz in the build folder,
# relocatable: unpacked anywhere, its tool and Python package find its own
# module. Debian's packages (libvelmorantix1, libvelmorantix-dev,
# velmorantix, python3-velmorantix) are built from debian/ with
# dpkg-buildpackage.
set(CPACK_PACKAGE_NAME velmorantix)
set(CPACK_PACKAGE_VENDOR "The Velmorantix authors")
set(CPACK_PACKAGE_CONTACT "Velmorantix maintainers <maintainers@velmorantix.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cipher plug-in module with its C++, C and Python interfaces and tool")
# Wrapped as a Debian description is, at most 80 columns a line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A shared library that a plug-in host loads at run time: it encrypts and"
    "decrypts byte buffers with a DES-based 64-bit block cipher (56-bit"
    "single or 112-bit two-key triple mode, zero padding, codebook order) and"
    "converts bytes to Base64 text. It has no integrity check and no key"
    "derivation, and is there for compatibility with data in this format."
    "With it come a header-only C++ host wrapper, a C interface"
    "(libvelmorantix-host), the Python package velmorantix over it, the"
    "command-line tool velmorantix with its manual page and bash completion,"
    "and CMake and pkg-config files."
)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR TGZ)
# Debug symbols stay in the build folder.
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
