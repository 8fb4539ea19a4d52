# Cross build for 32-bit x86 with Debian's cross compiler (g++-i686-linux-gnu); an x86-64
# kernel with its 32-bit personality runs the results directly.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every executable, the tests' too, is static, so that none needs the target's shared
# libraries installed on the build machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
