# Builds and runs the consumer programs (tests/consumer) against the library,
# the way a user's project gets it, without LD_LIBRARY_PATH.
#
#   -DROUTE=install           install BUILD_DIR (CONFIG) into PREFIX and check
#                             that every file a consumer needs is there
#   -DROUTE=find_package      CMake package in PREFIX
#   -DROUTE=pkg-config        pkg-config files in PREFIX/LIBDIR/pkgconfig, the
#                             compiler called directly (PKG_CONFIG, CXX)
#   -DROUTE=add_subdirectory  the source tree SOURCE_DIR as a subproject
#   -DROUTE=FetchContent      the source tree SOURCE_DIR through FetchContent
#   -DROUTE=version-mismatch  headers of a later version than the library in
#                             PREFIX: the program must tell
#
# Also: -DWORK_DIR (scratch), -DLIBDIR, -DCONFIG, -DCXX, -DCXX_FLAGS,
# -DLINKER_FLAGS, -DVERSION (the version the headers must carry),
# -DDOWNLOADS_VERSION (the companion library's).
cmake_minimum_required(VERSION 3.25)
unset(ENV{LD_LIBRARY_PATH})

include(${CMAKE_CURRENT_LIST_DIR}/script_run.cmake)

if(ROUTE STREQUAL "install")
    file(REMOVE_RECURSE ${PREFIX})
    run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})
    set(expected
        include/TavrinURLServices.h include/TavrinURLServicesVersion.h include/OskUnicodeString.h
        ${LIBDIR}/cmake/TavrinURLServices/TavrinURLServicesConfig.cmake
        ${LIBDIR}/cmake/TavrinURLServices/TavrinURLServicesConfigVersion.cmake
        ${LIBDIR}/cmake/TavrinURLServices/TavrinURLServicesTargets.cmake
        ${LIBDIR}/pkgconfig/tavrin-url-services.pc ${LIBDIR}/pkgconfig/osk-systs.pc)
    foreach(library tavrin_url_services osk_systs)
        string(REGEX MATCH "^[0-9]+" major "${VERSION}")
        list(APPEND expected ${LIBDIR}/lib${library}.so ${LIBDIR}/lib${library}.so.${major}
            ${LIBDIR}/lib${library}.so.${VERSION})
    endforeach()
    if(DOWNLOADS_VERSION)
        # The companion library, of its own version.
        string(REGEX MATCH "^[0-9]+" major "${DOWNLOADS_VERSION}")
        list(APPEND expected include/TavrinDownloads.h include/TavrinDownloadsVersion.h
            ${LIBDIR}/pkgconfig/tavrin-downloads.pc ${LIBDIR}/libtavrin_downloads.so
            ${LIBDIR}/libtavrin_downloads.so.${major} ${LIBDIR}/libtavrin_downloads.so.${DOWNLOADS_VERSION})
    endif()
    foreach(file IN LISTS expected)
        if(NOT EXISTS ${PREFIX}/${file})
            message(FATAL_ERROR "not installed: ${file}")
        endif()
    endforeach()
    message(STATUS "installed into ${PREFIX}")
    return()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(programs narrow_cxx17 narrow_cxx20 both_cxx17 both_cxx20)
if(DOWNLOADS_VERSION)
    list(APPEND programs downloads_cxx17 downloads_cxx20)
endif()

if(ROUTE STREQUAL "version-mismatch")
    # Headers that claim a later patch release than the library in PREFIX: the
    # narrow consumer must notice, through LoadedVersion, and fail.
    file(COPY ${PREFIX}/include DESTINATION ${WORK_DIR})
    file(READ ${WORK_DIR}/include/TavrinURLServicesVersion.h header)
    string(REGEX MATCH "#define TAVRIN_URL_SERVICES_VERSION_PATCH ([0-9]+)" _ "${header}")
    math(EXPR later "${CMAKE_MATCH_1} + 1")
    string(REGEX REPLACE "\\.[0-9]+$" ".${later}" claimed "${VERSION}")
    string(REGEX REPLACE "(#define TAVRIN_URL_SERVICES_VERSION_PATCH )[0-9]+" "\\1${later}" header "${header}")
    string(REPLACE "\"${VERSION}\"" "\"${claimed}\"" header "${header}")
    file(WRITE ${WORK_DIR}/include/TavrinURLServicesVersion.h "${header}")
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
    separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
    run("compiling against the later headers" ${CXX} ${cxx_flags} -std=c++17 -I${WORK_DIR}/include
        ${SOURCE_DIR}/tests/consumer/narrow.cpp -o ${WORK_DIR}/narrow
        -L${PREFIX}/${LIBDIR} -ltavrin_url_services -losk_systs -Wl,-rpath,${PREFIX}/${LIBDIR} ${linker_flags})
    execute_process(COMMAND ${WORK_DIR}/narrow RESULT_VARIABLE rc OUTPUT_VARIABLE out)
    string(STRIP "${out}" out)
    if(rc EQUAL 0 OR NOT out STREQUAL "loaded library ${VERSION}, headers ${claimed}")
        message(FATAL_ERROR "the mismatch went unnoticed (${rc}): ${out}")
    endif()
    message(STATUS "noticed: ${out}")
    return()
endif()

if(ROUTE STREQUAL "pkg-config")
    if(NOT PKG_CONFIG)
        message(FATAL_ERROR "pkg-config not found")
    endif()
    set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
    run("pkg-config" ${PKG_CONFIG} --cflags tavrin-url-services)
    separate_arguments(cflags UNIX_COMMAND "${run_output}")
    run("pkg-config" ${PKG_CONFIG} --libs tavrin-url-services)
    separate_arguments(libs UNIX_COMMAND "${run_output}")
    run("pkg-config" ${PKG_CONFIG} --variable=libdir tavrin-url-services)
    string(STRIP "${run_output}" libdir)
    message(STATUS "pkg-config: ${cflags} ${libs} (libdir ${libdir})")
    if(cflags MATCHES "-std=")
        message(FATAL_ERROR "the pkg-config flags force a language standard: ${cflags}")
    endif()
    if(NOT libs MATCHES "-ltavrin_url_services" OR NOT libs MATCHES "-losk_systs")
        message(FATAL_ERROR "the pkg-config libraries lack one of the two libraries: ${libs}")
    endif()
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
    separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
    file(MAKE_DIRECTORY ${WORK_DIR})
    if(DOWNLOADS_VERSION)
        # The companion library: its flags, then its consumer built with them.
        run("pkg-config" ${PKG_CONFIG} --cflags tavrin-downloads)
        separate_arguments(downloads_cflags UNIX_COMMAND "${run_output}")
        run("pkg-config" ${PKG_CONFIG} --libs tavrin-downloads)
        separate_arguments(downloads_libs UNIX_COMMAND "${run_output}")
        if(NOT downloads_libs MATCHES "-ltavrin_downloads" OR NOT downloads_libs MATCHES "-ltavrin_url_services")
            message(FATAL_ERROR "the pkg-config libraries of tavrin-downloads lack a library: ${downloads_libs}")
        endif()
    endif()
    foreach(standard 17 20)
        set(cplusplus_17 201703L)
        set(cplusplus_20 202002L)
        if(DOWNLOADS_VERSION)
            run("compiling downloads_cxx${standard}" ${CXX} ${cxx_flags} -std=c++${standard} -Wall -Wextra -Werror
                -DTAVRIN_EXPECTED_CPLUSPLUS=${cplusplus_${standard}} ${downloads_cflags}
                ${SOURCE_DIR}/tests/consumer/downloads.cpp -o ${WORK_DIR}/downloads_cxx${standard} -pthread
                ${downloads_libs} -Wl,-rpath,${libdir} ${linker_flags})
        endif()
        foreach(source narrow both)
            set(file ${SOURCE_DIR}/tests/consumer/${source}.cpp)
            if(source STREQUAL "both")
                set(file ${SOURCE_DIR}/tests/consumer/consumer.cpp)
            endif()
            run("compiling ${source}_cxx${standard}" ${CXX} ${cxx_flags} -std=c++${standard}
                -DTAVRIN_EXPECTED_CPLUSPLUS=${cplusplus_${standard}} "-DTAVRIN_EXPECTED_VERSION=\"${VERSION}\""
                ${cflags} ${file} -o ${WORK_DIR}/${source}_cxx${standard}
                -Wl,--as-needed ${libs} -Wl,-rpath,${libdir} ${linker_flags})
        endforeach()
    endforeach()
else()
    set(options -DTAVRIN_ROUTE=${ROUTE} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_CXX_COMPILER=${CXX}
        -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}
        -DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS} -DTAVRIN_EXPECTED_VERSION=${VERSION})
    if(DOWNLOADS_VERSION)
        list(APPEND options -DTAVRIN_WITH_DOWNLOADS=ON)
    endif()
    if(ROUTE STREQUAL "find_package")
        list(APPEND options -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
    else()
        list(APPEND options -DTAVRIN_SOURCE_DIR=${SOURCE_DIR})
    endif()
    run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR} ${options})
    run("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR} --parallel 2)
    if(NOT ROUTE STREQUAL "find_package")
        # As a subproject only the libraries are built: no tool, no tests.
        file(GLOB_RECURSE extra LIST_DIRECTORIES false ${WORK_DIR}/*/tavrin ${WORK_DIR}/*/test_frame
            ${WORK_DIR}/*/fuzz_*)
        if(extra)
            message(FATAL_ERROR "a subproject build built more than the libraries: ${extra}")
        endif()
    endif()
    if(ROUTE STREQUAL "find_package")
        # The package found must be the one in PREFIX, not another on the machine.
        file(STRINGS ${WORK_DIR}/CMakeCache.txt dir REGEX "^TavrinURLServices_DIR:")
        string(FIND "${dir}" "${PREFIX}/" at)
        if(NOT at GREATER -1)
            message(FATAL_ERROR "found another package: ${dir}")
        endif()
    endif()
endif()

foreach(program IN LISTS programs)
    run("running ${program}" ${WORK_DIR}/${program})
    string(STRIP "${run_output}" out)
    message(STATUS "${program}: ${out}")
endforeach()
