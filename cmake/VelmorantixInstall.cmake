# Installs the module, the headers, the tool, a CMake package and a
# pkg-config file under the GNUInstallDirs folders.
include(CMakePackageConfigHelpers)

set_target_properties(velmorantix PROPERTIES EXPORT_NAME module)
set_target_properties(velmorantix_interfaces PROPERTIES EXPORT_NAME interfaces)
set_target_properties(velmorantix_headers PROPERTIES EXPORT_NAME headers)

# The module without a development link (libvelmorantix.so): hosts open it
# by its soname at run time and never link it.
install(TARGETS velmorantix EXPORT VelmorantixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS velmorantix_interfaces velmorantix_headers EXPORT VelmorantixTargets)
if(TARGET velmorantix_host_library)
    install(TARGETS velmorantix_host_library EXPORT VelmorantixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
            NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
if(TARGET velmorantix_tool)
    install(TARGETS velmorantix_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
# The manual page and the completion are for POSIX shells.
if(TARGET velmorantix_tool AND NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/velmorantix.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/velmorantix.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME velmorantix COMPONENT runtime)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/velmorantix
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
    PATTERN .clang-tidy EXCLUDE)

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Velmorantix)
install(EXPORT VelmorantixTargets NAMESPACE Velmorantix:: DESTINATION ${_package_dir}
    COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelmorantixConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VelmorantixConfig.cmake INSTALL_DESTINATION ${_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmorantixConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelmorantixConfig.cmake
              ${PROJECT_BINARY_DIR}/VelmorantixConfigVersion.cmake
    DESTINATION ${_package_dir} COMPONENT development)

# The .pc files come in two forms, chosen when the install runs. Most
# installs find their prefix from the .pc file's own place, so an install made
# with --prefix or moved elsewhere still describes itself. An install under
# /usr names its folders as they are: pkg-config drops -I/usr/include and
# -L/usr/lib/<multiarch> only when written plainly, and a /usr install is not
# moved.
file(RELATIVE_PATH _prefix_from_pcdir
    "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" _prefix_from_pcdir "${_prefix_from_pcdir}")
# The module and what loading it takes: on Windows the DLL in the program
# folder, loaded with kernel32's LoadLibraryW (no library to name).
if(WIN32)
    set(VELMORANTIX_PC_MODULE "\${prefix}/${CMAKE_INSTALL_BINDIR}/velmorantix.dll")
    set(VELMORANTIX_PC_LOADER_LIBS "")
else()
    set(VELMORANTIX_PC_MODULE "\${libdir}/libvelmorantix.so.${PROJECT_VERSION_MAJOR}")
    set(VELMORANTIX_PC_LOADER_LIBS " -ldl")
endif()
set(_pc_files velmorantix.pc)
if(TARGET velmorantix_host_library)
    list(APPEND _pc_files velmorantix-host.pc)
endif()
foreach(_form relocatable usr)
    if(_form STREQUAL "usr")
        set(VELMORANTIX_PC_PREFIX "/usr")
    else()
        set(VELMORANTIX_PC_PREFIX "\${pcfiledir}/${_prefix_from_pcdir}")
    endif()
    foreach(_dir LIBDIR INCLUDEDIR)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
            set(VELMORANTIX_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
        else()
            set(VELMORANTIX_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
        endif()
    endforeach()
    foreach(_pc IN LISTS _pc_files)
        configure_file(${PROJECT_SOURCE_DIR}/cmake/${_pc}.in
            ${PROJECT_BINARY_DIR}/pkgconfig/${_form}/${_pc} @ONLY)
    endforeach()
endforeach()
list(TRANSFORM _pc_files PREPEND "${PROJECT_BINARY_DIR}/pkgconfig/\${_velmorantix_pc_form}/")
list(JOIN _pc_files "\" \"" _pc_files)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
    set(_pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
    set(_velmorantix_pc_form relocatable)
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/*$\")
        set(_velmorantix_pc_form usr)
    endif()
    file(INSTALL DESTINATION \"${_pc_dir}\" TYPE FILE FILES \"${_pc_files}\")
    " COMPONENT development)

# The licence, also under the name Debian gives it, in the package's own
# documentation folder.
set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velmorantix)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_doc_dir} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_doc_dir} RENAME copyright
    COMPONENT runtime)
