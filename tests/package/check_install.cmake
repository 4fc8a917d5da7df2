# SPDX-License-Identifier: BSD-2-Clause
# Installs the built tree into a scratch prefix, then builds and runs a C consumer against the
# installed files twice: through the CMake package (shared and static targets) and through
# pkg-config. Run with cmake -P; the -D variables are set by tests/CMakeLists.txt.
#   BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, MAKE_PROGRAM, C_COMPILER, C_FLAGS,
#   CXX_COMPILER, CXX_FLAGS, EXE_LINKER_FLAGS, PKG_CONFIG, EMULATOR (for a cross build: the command line that runs its
#   programs, words joined with "|"; empty for a native build)
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config was not found when the build was configured")
endif()
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Every public header that exists in the source tree is installed.
file(GLOB headers RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/*)
if(NOT headers)
  message(FATAL_ERROR "no public headers found in ${SOURCE_DIR}/include")
endif()
foreach(h IN LISTS headers)
  if(NOT EXISTS ${prefix}/include/${h})
    message(FATAL_ERROR "header ${h} was not installed into ${prefix}/include")
  endif()
endforeach()

# 1. find_package(zok): a C-only project, shared and static targets.
run("configure the CMake consumer" ${CMAKE_COMMAND}
    -S ${SOURCE_DIR}/tests/package/consumer -B ${WORK_DIR}/cmake-consumer
    -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run("build the CMake consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
# The consumer must have taken this prefix's package, not one found elsewhere.
file(STRINGS ${WORK_DIR}/cmake-consumer/CMakeCache.txt zok_dir REGEX "^zok_DIR:")
string(FIND "${zok_dir}" "zok_DIR:PATH=${prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "find_package took another zok: ${zok_dir}")
endif()
run("run the shared CMake consumer" ${emulator} ${WORK_DIR}/cmake-consumer/consume_shared)
run("run the static CMake consumer" ${emulator} ${WORK_DIR}/cmake-consumer/consume_static)
run("run the C++ CMake consumer" ${emulator} ${WORK_DIR}/cmake-consumer/consume_cxx)

# zok.hpp below C++20 stops at one #error that names the standard and the CMake target.
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
file(WRITE ${WORK_DIR}/includes_zok_hpp.cpp "#include <zok.hpp>\n")
execute_process(COMMAND ${CXX_COMPILER} ${cxx_flags} -std=c++17 -fsyntax-only -I${prefix}/include
    ${WORK_DIR}/includes_zok_hpp.cpp
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "zok.hpp compiled as C++17")
endif()
string(REGEX MATCHALL "error:" errors "${err}")
list(LENGTH errors error_count)
if(NOT err MATCHES "needs C\\+\\+20" OR NOT err MATCHES "zok::cxx" OR NOT error_count EQUAL 1)
  message(FATAL_ERROR "zok.hpp as C++17 should stop at one #error naming C++20:\n${err}")
endif()
message(STATUS "zok.hpp below C++20: one clear error")

# 2. pkg-config: flags from the installed zok.pc only.
file(GLOB_RECURSE pc_files ${prefix}/*/zok.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one installed zok.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
set(ENV{PKG_CONFIG_PATH} "")
run("pkg-config cflags" ${PKG_CONFIG} --cflags zok)
string(STRIP "${run_output}" pc_cflags)
run("pkg-config libs" ${PKG_CONFIG} --libs zok)
string(STRIP "${run_output}" pc_libs)
run("pkg-config libdir" ${PKG_CONFIG} --variable=libdir zok)
string(STRIP "${run_output}" pc_libdir)
string(FIND "${pc_libdir}" "${prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "zok.pc names libdir ${pc_libdir}, outside the prefix ${prefix}")
endif()
separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
separate_arguments(pc_libs UNIX_COMMAND "${pc_libs}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${EXE_LINKER_FLAGS}")
run("build the pkg-config consumer" ${C_COMPILER} ${c_flags} -std=c99 -Wall -Wextra -pedantic
    -Werror ${pc_cflags} ${SOURCE_DIR}/tests/package/consumer/consume.c ${pc_libs}
    -Wl,-rpath,${pc_libdir} -o ${WORK_DIR}/consume_pkg_config)
run("run the pkg-config consumer" ${emulator} ${WORK_DIR}/consume_pkg_config)
