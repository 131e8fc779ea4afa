# GoogleTest for a cross build. Debian ships GoogleTest's libraries for the
# build machine only, but its sources too (package googletest, in
# /usr/src/googletest): build them here with the target compiler and give them
# the names find_package(GTest) gives, so the tests link the same way.
set(ORV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${ORV_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "Cross build needs GoogleTest's sources in ${ORV_GTEST_SOURCE_DIR} "
                        "(apt-get install googletest)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# Static, so the emulated tests need no extra libraries at run time.
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${ORV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)

foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
    endif()
endforeach()
