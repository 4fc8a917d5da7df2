# SPDX-License-Identifier: BSD-2-Clause
# 32-bit x86 build with Debian's cross compiler (g++-i686-linux-gnu, which installs beside the
# other cross compilers; the multilib compiler cannot). Plain code is compiled for i686 without
# any vector instruction set, so the library runs on processors with MMX alone; only the
# *_sse2.cpp files get -msse2. Tests run under user-mode emulation (see cmake/qemu-i386-cpu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mno-sse -mno-mmx")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mno-sse -mno-mmx")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-i386-cpu)
