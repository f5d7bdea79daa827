# Installs the build tree into a scratch prefix, then configures, builds and
# runs the consumer project against that prefix alone.
file(REMOVE_RECURSE ${SCRATCH})
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed:\n${out}")
    endif()
    message(STATUS "${what}: ${out}")
endfunction()
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}/prefix)
run("configure" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${SCRATCH}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${SCRATCH}/prefix -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("build" ${CMAKE_COMMAND} --build ${SCRATCH}/build)
run("run" ${SCRATCH}/build/consumer)
