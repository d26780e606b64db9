# Installs the built project into a scratch prefix, then configures, builds
# and runs the consumer against it. Run with -DBUILD_DIR, -DSOURCE_DIR,
# -DWORK_DIR and -DCONFIG.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix --config ${CONFIG}
    RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "install failed")
endif()
foreach(file lib/cmake/TavrinURLServices/TavrinURLServicesConfig.cmake include/TavrinURLServices.h
        include/OskUnicodeString.h)
    if(NOT EXISTS ${WORK_DIR}/prefix/${file})
        file(GLOB_RECURSE found ${WORK_DIR}/prefix/*TavrinURLServicesConfig.cmake)
        if(NOT found)
            message(FATAL_ERROR "missing ${file}")
        endif()
    endif()
endforeach()
file(GLOB_RECURSE pc ${WORK_DIR}/prefix/*tavrin-url-services.pc)
if(NOT pc)
    message(FATAL_ERROR "no pkg-config file installed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}
    RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "consumer configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "consumer build failed")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc)
    message(FATAL_ERROR "consumer failed: ${out}")
endif()
message(STATUS "consumer: ${out}")
