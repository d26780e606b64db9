# Compiles the README's code samples against the installed package and runs
# the first: each ```cpp block is a whole program, the ```cmake block is the
# part of its CMakeLists.txt that finds and links the library, for a program
# named app, and the ```sh lines that call c++ with pkg-config build app.cpp
# by hand. Run with -DSOURCE_DIR, -DPREFIX, -DLIBDIR, -DWORK_DIR, -DCONFIG,
# -DCXX, -DCXX_FLAGS, -DLINKER_FLAGS and -DPKG_CONFIG.
cmake_minimum_required(VERSION 3.25)
unset(ENV{LD_LIBRARY_PATH})

include(${CMAKE_CURRENT_LIST_DIR}/script_run.cmake)

# The fenced blocks of one language, each as a list element.
function(readme_blocks language out)
    file(READ ${SOURCE_DIR}/README.md text)
    string(REPLACE ";" "\\;" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(blocks)
    set(inside OFF)
    foreach(line IN LISTS lines)
        if(inside)
            if(line STREQUAL "```")
                string(REPLACE ";" "\\;" block "${block}")
                list(APPEND blocks "${block}")
                set(inside OFF)
            else()
                string(APPEND block "${line}\n")
            endif()
        elseif(line STREQUAL "```${language}")
            set(inside ON)
            set(block "")
        endif()
    endforeach()
    set(${out} "${blocks}" PARENT_SCOPE)
endfunction()

readme_blocks(cpp programs)
readme_blocks(cmake cmake_blocks)
list(LENGTH programs program_count)
list(LENGTH cmake_blocks cmake_count)
if(program_count EQUAL 0 OR NOT cmake_count EQUAL 1)
    message(FATAL_ERROR "the README has ${program_count} C++ and ${cmake_count} CMake samples; expected "
        "C++ programs and one CMake sample")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/source)
set(project "cmake_minimum_required(VERSION 3.25)\nproject(ReadmeSamples LANGUAGES CXX)\n")
set(index 0)
foreach(program IN LISTS programs)
    math(EXPR index "${index} + 1")
    file(WRITE ${WORK_DIR}/source/sample${index}.cpp "${program}")
    if(index EQUAL 1)
        string(APPEND project "add_executable(app sample1.cpp)\n${cmake_blocks}")
    else()
        string(APPEND project "add_executable(sample${index} sample${index}.cpp)\n"
            "target_link_libraries(sample${index} PRIVATE Tavrin::URLServices)\n")
    endif()
endforeach()
file(WRITE ${WORK_DIR}/source/CMakeLists.txt "${project}")

run("configuring the samples" ${CMAKE_COMMAND} -S ${WORK_DIR}/source -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS})
run("building the samples" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel 2)

# The compiler lines, PREFIX standing for the install prefix, with this
# build's compiler and flags.
readme_blocks(sh shell_blocks)
set(commands)
foreach(block IN LISTS shell_blocks)
    string(REPLACE "\n" ";" lines "${block}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^c\\+\\+ .*pkg-config")
            list(APPEND commands "${line}")
        endif()
    endforeach()
endforeach()
if(NOT commands)
    message(FATAL_ERROR "the README shows no c++ command with pkg-config")
endif()
if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config not found")
endif()
get_filename_component(pkg_config_dir ${PKG_CONFIG} DIRECTORY)
set(ENV{PATH} "${pkg_config_dir}:$ENV{PATH}")
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
set(index 0)
foreach(command IN LISTS commands)
    math(EXPR index "${index} + 1")
    set(dir ${WORK_DIR}/shell${index})
    file(MAKE_DIRECTORY ${dir})
    file(COPY_FILE ${WORK_DIR}/source/sample1.cpp ${dir}/app.cpp)
    string(REPLACE "PREFIX" "${PREFIX}" command "${command}")
    string(REGEX REPLACE "^c\\+\\+ " "${CXX} ${CXX_FLAGS} " command "${command}")
    execute_process(COMMAND sh -c "${command} ${LINKER_FLAGS}" WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc
        ERROR_VARIABLE err)
    if(rc)
        message(FATAL_ERROR "the README's command failed: ${command}\n${err}")
    endif()
    list(APPEND apps ${dir}/a.out)
endforeach()

# The first sample on the bundled examples: the key of the first access URL,
# then the downloads, one of which serves several objects with one Range.
file(STRINGS ${SOURCE_DIR}/examples/access_urls.txt urls)
list(GET urls 0 url)
foreach(app ${WORK_DIR}/build/app ${apps})
    run("running ${app}" ${app} ${url} ${SOURCE_DIR}/examples/batch_answer.json)
    message(STATUS "${app}:\n${run_output}")
    string(REPLACE "\n" ";" lines "${run_output}")
    list(GET lines 0 key)
    if(NOT key STREQUAL "/api/v1/rep?s=archive&id=INV-2026-0042&f=invoice.pdf&fmt=pdf&v=3&type=PDF")
        message(FATAL_ERROR "unexpected access key: ${key}")
    endif()
    if(NOT run_output MATCHES "\nhttps://[^\n]* Range: bytes=[0-9]+-[0-9]+,[0-9]+-[0-9]+[^\n]* \\([2-9] objects\\)\n")
        message(FATAL_ERROR "no merged download in the output")
    endif()
endforeach()
