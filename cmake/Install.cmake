# Install: headers, the libraries, a CMake package and pkg-config files, in
# four components: runtime (the core's versioned shared libraries), downloads
# (the companion library's), dev (headers, unversioned library links, CMake
# package, pkg-config files) and tool.
include(CMakePackageConfigHelpers)

set(TAVRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavrinURLServices)

install(TARGETS osk_systs tavrin_url_services
    EXPORT TavrinURLServicesTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(TARGET tavrin_downloads)
    install(TARGETS tavrin_downloads
        EXPORT TavrinURLServicesTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT downloads NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT downloads
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endif()

install(EXPORT TavrinURLServicesTargets
    NAMESPACE Tavrin::
    DESTINATION ${TAVRIN_CMAKE_DIR}
    COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavrinURLServicesConfig.cmake.in
    ${PROJECT_BINARY_DIR}/TavrinURLServicesConfig.cmake
    INSTALL_DESTINATION ${TAVRIN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrinURLServicesConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/TavrinURLServicesConfig.cmake
    ${PROJECT_BINARY_DIR}/TavrinURLServicesConfigVersion.cmake
    DESTINATION ${TAVRIN_CMAKE_DIR}
    COMPONENT dev)

# The pkg-config files find the prefix from their own place, so that they
# stay right whatever prefix the tree is installed or unpacked to.
set(TAVRIN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${TAVRIN_PC_DIR}")
    set(TAVRIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH relative "/prefix/${TAVRIN_PC_DIR}" "/prefix")
    string(REGEX REPLACE "/$" "" relative "${relative}")
    set(TAVRIN_PC_PREFIX "\${pcfiledir}/${relative}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(TAVRIN_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(TAVRIN_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
set(TAVRIN_PCS osk-systs tavrin-url-services)
if(TARGET tavrin_downloads)
    list(APPEND TAVRIN_PCS tavrin-downloads)
endif()
foreach(pc IN LISTS TAVRIN_PCS)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${TAVRIN_PC_DIR} COMPONENT dev)
endforeach()

# The tool's documentation beside its man page: how download and get work,
# in the folder where the Debian package keeps its copyright.
if(TARGET tavrin)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/download.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavrin
        COMPONENT tool)
endif()
