# Debian packages (cpack -G DEB): one per install component.
#   libtavrin-url-services1      runtime: the core's shared libraries and their soname links
#   libtavrin-downloads1         downloads: the companion library and its soname link
#   libtavrin-url-services-dev   dev: headers, unversioned links, CMake package, pkg-config
#   tavrin                       tool: the command-line tool, its examples and download.md
set(TAVRIN_DEB_RUNTIME libtavrin-url-services${PROJECT_VERSION_MAJOR})
if(TARGET tavrin_downloads)
    set(TAVRIN_DEB_DOWNLOADS libtavrin-downloads${TAVRIN_DOWNLOADS_VERSION_MAJOR})
endif()
set(TAVRIN_DEB_DEV libtavrin-url-services-dev)
set(TAVRIN_DEB_TOOL tavrin)
set(TAVRIN_DEB_MAINTAINER "Tavrin URL Services developers <tavrin-url-services@tavrin.example>")

set(CPACK_PACKAGE_NAME tavrin-url-services)
set(CPACK_PACKAGE_VENDOR "Tavrin URL Services developers")
set(CPACK_PACKAGE_CONTACT "${TAVRIN_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Left at CPack's own default, which it does not prepend to the descriptions
# below: the first line of each is that package's synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TARGET tavrin_downloads)
    list(APPEND CPACK_COMPONENTS_ALL downloads)
endif()
if(TARGET tavrin)
    list(APPEND CPACK_COMPONENTS_ALL tool)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIN_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool's own libraries come from the runtime package, named in its Depends.
get_target_property(TAVRIN_LIBRARY_DIR tavrin_url_services BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TAVRIN_LIBRARY_DIR})
if(TARGET tavrin_downloads)
    get_target_property(TAVRIN_DOWNLOADS_DIR tavrin_downloads BINARY_DIR)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TAVRIN_DOWNLOADS_DIR})
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(TAVRIN_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TAVRIN_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(TAVRIN_DEB_ABOUT "The library reads signed access URLs into object coordinates and access keys,
builds the URLs, fetch and batch requests of the service, decodes its JSON
answers and merges batch downloads that share a URL into one Range request.")

set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "access URLs, request bodies and answers of a stored-content service
${TAVRIN_DEB_ABOUT}
This package holds the shared library libtavrin_url_services and
libosk_systs, a small stand-in for the platform's Unicode string class
OskUnicodeString (UTF-16 code units) that the platform's own library
replaces where it is installed.
The project is licensed under the Apache License, Version 2.0.")

if(TARGET tavrin_downloads)
    set(CPACK_DEBIAN_DOWNLOADS_PACKAGE_NAME ${TAVRIN_DEB_DOWNLOADS})
    set(CPACK_DEBIAN_DOWNLOADS_PACKAGE_SECTION libs)
    # The core library is found in the build tree, not in a package: named here.
    set(CPACK_DEBIAN_DOWNLOADS_PACKAGE_DEPENDS "${TAVRIN_DEB_RUNTIME} (= ${TAVRIN_DEB_VERSION})")
    set(CPACK_DEBIAN_DOWNLOADS_DESCRIPTION "batch answers of a stored-content service downloaded into files
${TAVRIN_DEB_ABOUT}
This package holds the companion library libtavrin_downloads, which
downloads the records of a batch answer over HTTP and HTTPS into a folder:
merged Range requests within the limits of common servers, each answer split
back into the records' bytes, bounded retries, one version of each resource,
and files that take their names only once complete.
The project is licensed under the Apache License, Version 2.0.")
    set(CPACK_DEBIAN_DOWNLOADS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${TAVRIN_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${TAVRIN_DEB_RUNTIME} (= ${TAVRIN_DEB_VERSION})")
set(TAVRIN_DEB_DEV_FILES "the headers, the CMake package TavrinURLServices and the
pkg-config files tavrin-url-services and osk-systs")
if(TARGET tavrin_downloads)
    string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", ${TAVRIN_DEB_DOWNLOADS} (= ${TAVRIN_DEB_VERSION})")
    set(TAVRIN_DEB_DEV_FILES "the headers, the CMake package TavrinURLServices (with the
component Downloads) and the pkg-config files tavrin-url-services,
tavrin-downloads and osk-systs")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "access URLs and answers of a stored-content service (development files)
${TAVRIN_DEB_ABOUT}
This package holds ${TAVRIN_DEB_DEV_FILES}.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${TAVRIN_DEB_TOOL})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${TAVRIN_DEB_RUNTIME} (= ${TAVRIN_DEB_VERSION})")
if(TARGET tavrin_downloads)
    string(APPEND CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS ", ${TAVRIN_DEB_DOWNLOADS} (= ${TAVRIN_DEB_VERSION})")
endif()
set(CPACK_DEBIAN_TOOL_DESCRIPTION "access keys, requests, answers and downloads of a stored-content service
${TAVRIN_DEB_ABOUT}
This package holds the tavrin command-line tool, which makes access keys,
request bodies, decoded answers and merged downloads, and fetches the
records of a batch answer over HTTP into files (tavrin download), or those
of access URLs through the service's batch request (tavrin get). With it
come sample inputs and download.md, on how the downloads are made.")

set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)

# Each package's /usr/share/doc/PACKAGE: copyright and Debian changelog. Only
# in the packages, not in a plain install.
string(TIMESTAMP TAVRIN_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
find_program(TAVRIN_GZIP gzip REQUIRED)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} name)
    set(TAVRIN_DEB_PACKAGE ${TAVRIN_DEB_${name}})
    set(doc ${PROJECT_BINARY_DIR}/debian/${TAVRIN_DEB_PACKAGE})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${doc}/changelog.Debian @ONLY)
    execute_process(COMMAND ${TAVRIN_GZIP} -9nc ${doc}/changelog.Debian OUTPUT_FILE ${doc}/changelog.Debian.gz)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${doc}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TAVRIN_DEB_PACKAGE}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
