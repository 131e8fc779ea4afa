# Shared helpers for the host build.
include(GoogleTest)

# Calls that the host seam redirects: device paths are rooted under the host
# root, and the private netlink protocols are carried over local sockets.
set(ORV_WRAPPED_CALLS
    open access mkfifo stat remove unlink chmod fopen system
    socket bind sendto recvfrom close)
set(ORV_WRAP_LINK_OPTIONS "")
foreach(fn IN LISTS ORV_WRAPPED_CALLS)
    list(APPEND ORV_WRAP_LINK_OPTIONS "LINKER:--wrap=${fn}")
endforeach()

# Link a product target (or a test of one) against the host stand-ins of the
# device's platform, with the link-time seam in place.
function(orv_link_host_platform target)
    target_link_options(${target} PRIVATE ${ORV_WRAP_LINK_OPTIONS})
    target_link_libraries(${target} PRIVATE orv_hostseam)
endfunction()

# orv_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
function(orv_add_gtest name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ORV_BUILD_TESTS)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main pthread)
    # Every test program and what it needs, without the rest: the arm64 build
    # builds only this.
    if(NOT TARGET orv_tests)
        add_custom_target(orv_tests)
    endif()
    add_dependencies(orv_tests ${name})
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        # Death tests re-execute the test program by its argv[0]; under the
        # emulator that must be a shim that runs it through the emulator again.
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
        file(GENERATE OUTPUT "$<TARGET_FILE:${name}>.qemu"
            CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${name}>\" \"$@\"\n"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)
    endif()
    orv_link_host_platform(${name})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120)
    # Labels go on after discovery: handed to gtest_discover_tests, a list of
    # labels keeps only its first (the second is read as a property name).
    if(T_LABELS)
        set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
        file(WRITE ${labels_file}
            "if(DEFINED ${name}_TESTS)\n"
            "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
            "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
    endif()
endfunction()

# orv_add_drift_soak(<name> <test program> <gtest filter>): the program's
# drift tests at soak length (an hour at +-200 ppm, ten minutes at +-2000
# ppm), label "soak"; the suite runs the same tests short.
function(orv_add_drift_soak name program filter)
    if(NOT TARGET ${program})
        return()
    endif()
    add_test(NAME ${name} COMMAND ${program} --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT UACBRIDGE_DRIFT_SOAK=1 LABELS soak TIMEOUT 900)
endfunction()

# libFuzzer target; built only in the fuzz preset (clang).
function(orv_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT ORV_BUILD_FUZZERS)
        return()
    endif()
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    orv_link_host_platform(${name})
endfunction()

# orv_program_path(<var> <target>): the path a test uses to start one of our
# programs as a child process. Natively that is the program; in a cross build
# the child must run under the emulator too (the kernel cannot exec a foreign
# binary by itself), so it is a launcher script that does so.
function(orv_program_path var target)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(launcher ${CMAKE_BINARY_DIR}/launchers/${target})
        # Several tests may start the same program; generate its launcher once.
        get_property(done GLOBAL PROPERTY ORV_LAUNCHER_${target})
        if(NOT done)
            set_property(GLOBAL PROPERTY ORV_LAUNCHER_${target} TRUE)
            list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
            file(GENERATE OUTPUT ${launcher}
                CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
                FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                 WORLD_READ WORLD_EXECUTE)
        endif()
        set(${var} ${launcher} PARENT_SCOPE)
    else()
        set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    endif()
endfunction()
