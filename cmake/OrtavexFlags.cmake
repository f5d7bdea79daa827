# Flags every target in the tree is built with. They are part of the results,
# not tuning: the library's answers are defined by rounded single-precision
# arithmetic, and the module is called by hosts we do not control.

set(ORTAVEX_X86_32 OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86|X86)$")
    set(ORTAVEX_X86_32 ON)
endif()

if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
    # No contraction of a*b+c into one rounding, no value-changing shortcuts.
    add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)
    # Reproducible objects wherever the tree is checked out.
    add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
    if(ORTAVEX_X86_32)
        # SSE arithmetic rounds every float operation to single precision;
        # x87 arithmetic would depend on the host's precision setting.
        add_compile_options(-msse2 -mfpmath=sse)
        if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
            # Hosts may call with a stack aligned to 4 bytes only.
            add_compile_options(-mincoming-stack-boundary=2)
        else()
            add_compile_options(-mstackrealign)
        endif()
    endif()
    if(MINGW)
        # No link time stamp: two builds of one commit are the same bytes.
        add_link_options(-Wl,--no-insert-timestamp)
        # Nothing beside the module but system DLLs.
        add_link_options(-static-libgcc)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            add_link_options($<$<LINK_LANGUAGE:CXX>:-static>)
        endif()
    endif()
elseif(MSVC)
    add_compile_options(/fp:precise /W4 /Brepro)
    add_link_options(/Brepro)
    if(ORTAVEX_X86_32)
        add_compile_options(/arch:SSE2)
    endif()
    # The DLL runtime: a module linked with the static one must not call
    # DisableThreadLibraryCalls, which the static runtime's per-thread data
    # needs. A host then needs the Visual C++ runtime installed.
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>DLL")
endif()

# Sanitizers for every target in the tree, from the sanitizer presets: the
# library, the tests and GoogleTest are all instrumented, and the first report
# ends the program so a test cannot pass over it.
set(ORTAVEX_SANITIZE "" CACHE STRING
    "Sanitizers to build every target with, e.g. address,undefined or thread")
if(ORTAVEX_SANITIZE)
    add_compile_options(-fsanitize=${ORTAVEX_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ORTAVEX_SANITIZE})
endif()

# The fuzzer learns from coverage, so the code under test must be built with
# coverage counters too, not only the fuzz target.
if(ORTAVEX_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ORTAVEX_BUILD_FUZZERS needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
