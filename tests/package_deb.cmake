# Builds the Debian packages of BUILD_DIR with cpack, checks their contents
# and control fields, runs lintian on them (an error fails), unpacks them into
# a scratch root and builds and runs the consumers and the tool from there.
# Run with -DBUILD_DIR, -DSOURCE_DIR, -DWORK_DIR, -DCONFIG, -DVERSION,
# -DLIBDIR, -DCPACK, -DDPKG_DEB, -DLINTIAN, -DPKG_CONFIG and the compiler
# options of install_consumer.cmake.
cmake_minimum_required(VERSION 3.25)
unset(ENV{LD_LIBRARY_PATH})

include(${CMAKE_CURRENT_LIST_DIR}/script_run.cmake)

foreach(tool CPACK DPKG_DEB LINTIAN)
    if(NOT ${tool})
        message(FATAL_ERROR "${tool} not found (Debian packages cmake, dpkg, lintian)")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
run("cpack" ${CPACK} -G DEB -C ${CONFIG} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/packages)

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(runtime libtavrin-url-services${major})
set(dev libtavrin-url-services-dev)
set(tool tavrin)
# What each package must hold and must not hold (paths relative to /usr).
set(runtime_has ${LIBDIR}/libtavrin_url_services.so.${major} ${LIBDIR}/libtavrin_url_services.so.${VERSION}
    ${LIBDIR}/libosk_systs.so.${major} ${LIBDIR}/libosk_systs.so.${VERSION} share/doc/${runtime}/copyright)
set(runtime_lacks ${LIBDIR}/libtavrin_url_services.so include/TavrinURLServices.h)
set(dev_has include/TavrinURLServices.h include/TavrinURLServicesVersion.h include/OskUnicodeString.h
    ${LIBDIR}/libtavrin_url_services.so ${LIBDIR}/libosk_systs.so
    ${LIBDIR}/cmake/TavrinURLServices/TavrinURLServicesConfig.cmake
    ${LIBDIR}/pkgconfig/tavrin-url-services.pc ${LIBDIR}/pkgconfig/osk-systs.pc share/doc/${dev}/copyright)
set(dev_lacks ${LIBDIR}/libtavrin_url_services.so.${VERSION} bin/tavrin)
set(tool_has bin/tavrin share/tavrin/examples/access_urls.txt share/doc/${tool}/copyright
    share/doc/${tool}/download.md share/man/man1/tavrin.1.gz)
set(tool_lacks ${LIBDIR}/libtavrin_url_services.so.${VERSION} include/TavrinURLServices.h)
set(packages runtime dev tool)
if(DOWNLOADS_VERSION)
    # The companion library: a package of its own, its development files in dev.
    string(REGEX MATCH "^[0-9]+" downloads_major "${DOWNLOADS_VERSION}")
    set(downloads libtavrin-downloads${downloads_major})
    set(downloads_has ${LIBDIR}/libtavrin_downloads.so.${downloads_major}
        ${LIBDIR}/libtavrin_downloads.so.${DOWNLOADS_VERSION} share/doc/${downloads}/copyright)
    set(downloads_lacks ${LIBDIR}/libtavrin_downloads.so ${LIBDIR}/libtavrin_url_services.so.${VERSION}
        include/TavrinDownloads.h)
    list(APPEND dev_has include/TavrinDownloads.h include/TavrinDownloadsVersion.h ${LIBDIR}/libtavrin_downloads.so
        ${LIBDIR}/pkgconfig/tavrin-downloads.pc)
    list(APPEND runtime_lacks ${LIBDIR}/libtavrin_downloads.so.${downloads_major})
    list(APPEND tool_lacks ${LIBDIR}/libtavrin_downloads.so.${DOWNLOADS_VERSION})
    list(APPEND packages downloads)
endif()

set(root ${WORK_DIR}/root)
foreach(package IN LISTS packages)
    file(GLOB deb ${WORK_DIR}/packages/${${package}}_*.deb)
    if(NOT deb)
        message(FATAL_ERROR "no package ${${package}}")
    endif()
    set(${package}_deb ${deb})
    run("dpkg-deb -c" ${DPKG_DEB} -c ${deb})
    set(contents "${run_output}")
    foreach(file IN LISTS ${package}_has)
        if(NOT contents MATCHES " \\./usr/${file}( |\n)")
            message(FATAL_ERROR "${${package}} lacks /usr/${file}:\n${contents}")
        endif()
    endforeach()
    foreach(file IN LISTS ${package}_lacks)
        if(contents MATCHES " \\./usr/${file}( |\n)")
            message(FATAL_ERROR "${${package}} should not hold /usr/${file}")
        endif()
    endforeach()

    run("dpkg-deb -f" ${DPKG_DEB} -f ${deb} Depends)
    string(STRIP "${run_output}" depends)
    message(STATUS "${${package}} Depends: ${depends}")
    if(package STREQUAL "runtime")
        # Filled in by dpkg-shlibdeps.
        set(needed "libc6 \\(>= [^)]+\\)" "libstdc\\+\\+6 \\(>= [^)]+\\)")
    elseif(package STREQUAL "downloads")
        # libcurl found by dpkg-shlibdeps, the core named by the packaging.
        set(needed "libcurl4 \\(>= [^)]+\\)" "${runtime} \\(= ${VERSION}-[0-9]+\\)")
    else()
        set(needed "${runtime} \\(= ${VERSION}-[0-9]+\\)")
        if(DOWNLOADS_VERSION AND NOT package STREQUAL "runtime")
            list(APPEND needed "${downloads} \\(= ${VERSION}-[0-9]+\\)")
        endif()
    endif()
    foreach(pattern IN LISTS needed)
        if(NOT depends MATCHES "${pattern}")
            message(FATAL_ERROR "${${package}} does not depend on ${pattern}: ${depends}")
        endif()
    endforeach()
    if(package STREQUAL "tool")
        # The tool's description names its downloads.
        run("dpkg-deb -f" ${DPKG_DEB} -f ${deb} Description)
        if(NOT run_output MATCHES "tavrin download" OR NOT run_output MATCHES "tavrin get")
            message(FATAL_ERROR "the tool's description does not name download and get:\n${run_output}")
        endif()
    endif()

    execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${deb} OUTPUT_VARIABLE report ERROR_VARIABLE err)
    message(STATUS "lintian ${${package}}:\n${report}")
    if(report MATCHES "(^|\n)E: " OR err MATCHES "(^|\n)E: ")
        message(FATAL_ERROR "lintian reports errors on ${${package}}")
    endif()

    run("dpkg-deb -x" ${DPKG_DEB} -x ${deb} ${root})
endforeach()
run("dpkg-deb -I" ${DPKG_DEB} -I ${runtime_deb} shlibs)
if(NOT run_output MATCHES "libtavrin_url_services ${major} ${runtime}")
    message(FATAL_ERROR "the runtime package has no shlibs entry for the library:\n${run_output}")
endif()
if(DOWNLOADS_VERSION)
    run("dpkg-deb -I" ${DPKG_DEB} -I ${downloads_deb} shlibs)
    if(NOT run_output MATCHES "libtavrin_downloads ${downloads_major} ${downloads}")
        message(FATAL_ERROR "the downloads package has no shlibs entry for the library:\n${run_output}")
    endif()
endif()

# The unpacked packages serve a consumer and run the tool.
foreach(route find_package pkg-config)
    run("the ${route} consumer on the packages" ${CMAKE_COMMAND} -DROUTE=${route} -DPREFIX=${root}/usr
        -DWORK_DIR=${WORK_DIR}/${route} -DSOURCE_DIR=${SOURCE_DIR} -DCONFIG=${CONFIG} -DLIBDIR=${LIBDIR}
        -DVERSION=${VERSION} -DDOWNLOADS_VERSION=${DOWNLOADS_VERSION} -DCXX=${CXX} -DCXX_FLAGS=${CXX_FLAGS}
        -DLINKER_FLAGS=${LINKER_FLAGS} -DPKG_CONFIG=${PKG_CONFIG} -P ${SOURCE_DIR}/tests/install_consumer.cmake)
    message(STATUS "${route}:\n${run_output}")
endforeach()
# The packaged man page: made in the build tree, it holds neither the build
# tree's path nor the source tree's (as written or as roff writes "-"), and
# names the downloads and where download.md is.
find_program(GZIP gzip REQUIRED)
run("gzip -dc" ${GZIP} -dc ${root}/usr/share/man/man1/tavrin.1.gz)
set(man "${run_output}")
foreach(path ${BUILD_DIR} ${SOURCE_DIR})
    string(REPLACE "-" "\\-" roff "${path}")
    string(FIND "${man}" "${path}" at)
    string(FIND "${man}" "${roff}" roff_at)
    if(NOT at EQUAL -1 OR NOT roff_at EQUAL -1)
        message(FATAL_ERROR "the packaged man page holds the path ${path}")
    endif()
endforeach()
foreach(words "downloads \\(download, get\\)" "SH \"SEE ALSO\"" "/usr/share/doc/tavrin")
    if(NOT man MATCHES "${words}")
        message(FATAL_ERROR "the packaged man page lacks ${words}")
    endif()
endforeach()
run("the packaged tool" ${root}/usr/bin/tavrin --version)
string(STRIP "${run_output}" out)
if(NOT out STREQUAL "tavrin ${VERSION}")
    message(FATAL_ERROR "the packaged tool says: ${out}")
endif()
run("the packaged tool's demo" ${root}/usr/bin/tavrin demo)
message(STATUS "packaged tool: ${out}, demo runs")
