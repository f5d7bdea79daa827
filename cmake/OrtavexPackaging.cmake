# What `cmake --install` puts down and what `cpack` packs. On Windows the
# package is what a user of a charting host downloads: the module, its header,
# the reference host, README and licence. Elsewhere it is a developer's tree:
# the shared library, header, CMake package and the reference host.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
    # A folder per machine, each with the module, the header and the host, so
    # that a host's module is never beside the other machine's.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(ORTAVEX_WINDOWS_FOLDER x64)
    else()
        set(ORTAVEX_WINDOWS_FOLDER x86)
    endif()
    install(TARGETS ortavex_module
        RUNTIME DESTINATION ${ORTAVEX_WINDOWS_FOLDER}
        PUBLIC_HEADER DESTINATION ${ORTAVEX_WINDOWS_FOLDER})
    install(FILES README.md LICENSE DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows)
    # The package holds both machines: this build tree's files, and those of
    # the other Windows trees named here (the dll preset names dll-x64's).
    set(ORTAVEX_PACKAGE_ALSO "" CACHE STRING "Other Windows build trees to pack with this one")
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
    foreach(_tree IN LISTS ORTAVEX_PACKAGE_ALSO)
        list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${_tree}" "${PROJECT_NAME}" ALL /)
    endforeach()
    configure_file(cmake/OrtavexPackageCheck.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/OrtavexPackageCheck.cmake @ONLY)
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/OrtavexPackageCheck.cmake)
else()
    install(TARGETS ortavex_module EXPORT OrtavexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Ortavex)
    install(EXPORT OrtavexTargets
        NAMESPACE Ortavex::
        DESTINATION ${_package_dir})
    configure_package_config_file(cmake/OrtavexConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/OrtavexConfig.cmake
        INSTALL_DESTINATION ${_package_dir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrtavexConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES
        ${CMAKE_CURRENT_BINARY_DIR}/OrtavexConfig.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/OrtavexConfigVersion.cmake
        DESTINATION ${_package_dir})
    install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_VENDOR "Ortavex developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
