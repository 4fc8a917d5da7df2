# 32-bit x86 build with the host's multilib compiler. Plain code is compiled for i686 without
# any vector instruction set, so the library runs on processors with MMX alone; only the
# *_sse2.cpp files get -msse2. Tests run under user-mode emulation (see cmake/qemu-i386-cpu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -march=i686 -mno-sse -mno-mmx")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686 -mno-sse -mno-mmx")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-i386-cpu)
