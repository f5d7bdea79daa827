# Builds the module again in a fresh directory and compares it with REFERENCE.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH}/elsewhere -G ${GENERATOR}
            --toolchain ${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DORTAVEX_BUILD_TESTS=OFF
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the second build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}/elsewhere --target ortavex_module
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the second build failed")
endif()
file(SHA256 ${REFERENCE} first)
file(SHA256 ${SCRATCH}/elsewhere/bin/Ortavex.dll second)
if(NOT first STREQUAL second)
    message(FATAL_ERROR "two builds differ: ${first} vs ${second}")
endif()
message(STATUS "both builds: sha256 ${first}")
