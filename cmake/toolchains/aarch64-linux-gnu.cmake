# Cross build for the device's CPU (64-bit Arm) with Debian's cross compiler
# (g++-aarch64-linux-gnu). Tests run under user-mode emulation
# (qemu-user-static), so layouts, global sizes and alignment are checked on the
# target ABI, not only on the build machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ORV_TARGET_TRIPLE aarch64-linux-gnu)
set(ORV_TARGET_SYSROOT /usr/${ORV_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${ORV_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORV_TARGET_TRIPLE}-g++)

# The cross packages install the target's libc and libstdc++ under
# /usr/aarch64-linux-gnu; the compiler finds them by itself. Look for target
# libraries and headers only there, and for programs on the build machine.
set(CMAKE_FIND_ROOT_PATH ${ORV_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and gtest_discover_tests run every target program through this:
# qemu-aarch64-static -L <sysroot>, so the emulated dynamic loader finds the
# target's libraries (see the script for programs that re-execute themselves).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-aarch64-run)
