# Checks that no folder of src/ includes a header of a folder on its own
# layer or above it. Usage: cmake -DSOURCE_DIR=<project> -P check_layers.cmake
#
# The layers, lowest first. A folder may include its own headers and those
# of the layers below it; folders on one layer do not include each other.
set(layer_platform 0)
set(layer_frame 1)
set(layer_json 2)
set(layer_url 2)
set(layer_request 3)
set(layer_urls_request 4)
set(layer_fetch 4)
set(layer_batch 4)
# The splitting of range answers works on merged batch records: above them.
set(layer_range_answer 5)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*")
set(faults "")
set(checked 0)
foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/src/${folder}")
        continue()
    endif()
    if(NOT DEFINED layer_${folder})
        string(APPEND faults "\n  src/${folder}/ has no layer: add it to tests/check_layers.cmake")
        continue()
    endif()
    set(own ${layer_${folder}})
    file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/${folder}/*.h"
        "${SOURCE_DIR}/src/${folder}/*.cpp")
    foreach(file IN LISTS files)
        math(EXPR checked "${checked} + 1")
        file(STRINGS "${SOURCE_DIR}/src/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
            if(target STREQUAL folder)
                continue()
            endif()
            if(NOT DEFINED layer_${target})
                string(APPEND faults "\n  src/${file}: includes ${target}/, which is no folder of src/")
            elseif(NOT layer_${target} LESS own)
                string(APPEND faults
                    "\n  src/${file} (layer ${own}) includes ${target}/ (layer ${layer_${target}})")
            endif()
        endforeach()
    endforeach()
endforeach()

if(checked EQUAL 0)
    message(FATAL_ERROR "no source file found under ${SOURCE_DIR}/src")
endif()
if(faults)
    message(FATAL_ERROR "includes that run against the layers:${faults}")
endif()
message(STATUS "${checked} files of src/ keep to their layers")
