# Cross build for 64-bit Arm with Debian's cross compiler (g++-aarch64-linux-gnu); the
# tests run under qemu-user (qemu-user, and qemu-user-binfmt for the programs the tests
# start themselves).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# Every executable, the tests' too, is static, so that none needs the target's shared
# libraries installed on the build machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
