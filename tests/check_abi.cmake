# Compares the exported ABI of a shared library with its baseline in abi/:
# added functions and variables pass, a removed or changed one fails.
# Run with -DABIDIFF -DBASELINE -DLIBRARY -DSUPPRESSIONS (the standard library
# instantiations that unoptimised builds export are left out) and -DCONFIG.
#
# With -DUPDATE=ON and -DABIDW, writes BASELINE from LIBRARY instead; do that
# only from the build of a release, together with raising its version.
cmake_minimum_required(VERSION 3.25)

if(UPDATE)
    execute_process(COMMAND ${ABIDW} --no-show-locs --no-corpus-path --no-comp-dir-path ${LIBRARY}
        RESULT_VARIABLE rc OUTPUT_VARIABLE abi ERROR_VARIABLE err)
    if(rc)
        message(FATAL_ERROR "abidw failed (${rc}): ${err}")
    endif()
    # Translation units by their path inside the source tree only.
    string(REGEX REPLACE " path='[^']*/src/" " path='src/" abi "${abi}")
    string(REGEX REPLACE " path='[^']*/downloads/" " path='downloads/" abi "${abi}")
    file(WRITE ${BASELINE} "${abi}")
    message(STATUS "wrote ${BASELINE}")
    return()
endif()

if(NOT ABIDIFF)
    message(FATAL_ERROR "abidiff not found (Debian package abigail-tools)")
endif()
if(NOT EXISTS ${BASELINE})
    message(FATAL_ERROR "no baseline ${BASELINE}")
endif()
if(NOT CONFIG MATCHES "^(Debug|RelWithDebInfo)$")
    message(STATUS "a ${CONFIG} build has no debug information: only symbols are compared, not types")
endif()
# The whole report, additions included, for the log.
execute_process(COMMAND ${ABIDIFF} --suppressions ${SUPPRESSIONS} ${BASELINE} ${LIBRARY} OUTPUT_VARIABLE report
    ERROR_VARIABLE err)
message(STATUS "abidiff ${BASELINE} ${LIBRARY}:\n${report}${err}")
# The verdict, additions left out: anything else reported is a change.
execute_process(COMMAND ${ABIDIFF} --no-added-syms --suppressions ${SUPPRESSIONS} ${BASELINE} ${LIBRARY}
    RESULT_VARIABLE rc OUTPUT_VARIABLE verdict ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ABI differs from ${BASELINE} (abidiff ${rc}): a symbol was removed or changed. "
        "Keep the old ABI, or raise the major version and the baseline together.\n${verdict}${err}")
endif()
message(STATUS "no ABI change beyond additions")
