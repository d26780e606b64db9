# A consumer compiled as C++14 is told, once, that the headers need C++17,
# and sees no parse error of the headers' C++17.
# Run with -DCXX, -DSOURCE (a consumer) and -DINCLUDES (;-separated folders).
set(flags)
foreach(dir IN LISTS INCLUDES)
    list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${CXX} -std=c++14 -fsyntax-only ${flags} ${SOURCE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
    message(FATAL_ERROR "a C++14 consumer compiled:\n${out}")
endif()
if(NOT out MATCHES "needs C\\+\\+17 or later")
    message(FATAL_ERROR "no word of C++17 in:\n${out}")
endif()
string(REGEX MATCHALL "[^\n]*error[^\n]*" errors "${out}")
foreach(line IN LISTS errors)
    if(NOT line MATCHES "needs C\\+\\+17")
        message(FATAL_ERROR "an error other than the C++17 message: ${line}\n${out}")
    endif()
endforeach()
message(STATUS "a C++14 consumer is told that C++17 is needed")
