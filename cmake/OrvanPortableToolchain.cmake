# Builds the launcher and engine modules for portable bundles: against the C
# library and C++ runtime of an old Debian root (its glibc is the oldest a
# player may have), with this machine's clang and CMake, and with the run path
# that finds the libraries a portable bundle carries in Contents/Frameworks.
#
#   cmake -S . -B build-portable \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/OrvanPortableToolchain.cmake \
#     -DORVAN_PORTABLE_ROOT=<root> -DORVAN_PORTABLE_FRAMEWORKS=<folder>
#
# scripts/package.sh portable makes the root and the frameworks (from
# Debian's packages, cached) and runs this. clang rather than the machine's
# g++: clang takes the C++ headers, crt files and libstdc++ of the root's own
# GCC, where g++ would bring its own newer libstdc++, whose static parts call
# C library functions the old glibc lacks.
set(CMAKE_SYSTEM_NAME Linux)
# The checks CMake compiles run with this file again: they need the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVAN_PORTABLE_ROOT)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_HOST_SYSTEM_PROCESSOR})
if(NOT ORVAN_PORTABLE_ROOT OR NOT EXISTS "${ORVAN_PORTABLE_ROOT}/usr/include/stdio.h")
  message(FATAL_ERROR "ORVAN_PORTABLE_ROOT must name a Debian root with its C headers (scripts/debian-root.sh build), got '${ORVAN_PORTABLE_ROOT}'")
endif()
set(CMAKE_SYSROOT "${ORVAN_PORTABLE_ROOT}")
find_program(ORVAN_CLANG NAMES clang clang-14 clang-15 clang-16 REQUIRED)
find_program(ORVAN_CLANGXX NAMES clang++ clang++-14 clang++-15 clang++-16 REQUIRED)
set(CMAKE_C_COMPILER ${ORVAN_CLANG})
set(CMAKE_CXX_COMPILER ${ORVAN_CLANGXX})
# Libraries and headers of the root only; programs (code generators) of this
# machine.
set(CMAKE_FIND_ROOT_PATH "${ORVAN_PORTABLE_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ORVAN_PORTABLE_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${ORVAN_PORTABLE_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:${ORVAN_PORTABLE_ROOT}/usr/lib/x86_64-linux-gnu/pkgconfig:${ORVAN_PORTABLE_ROOT}/usr/share/pkgconfig")
# DT_RPATH, not DT_RUNPATH: it holds for every library the game loads,
# the ones SDL opens itself when the game runs among them, and a stray LD_LIBRARY_PATH
# (another game's SDL) does not replace what the bundle carries. The launcher
# sits in Contents/MacOS and the engine module in Contents/Resources: both
# find Contents/Frameworks as $ORIGIN/../Frameworks.
# As built, exactly that: a build run path gets padding (empty entries, which
# would name the working folder) for an install to rewrite.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "\$ORIGIN/../Frameworks")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags")
set(ORVAN_PORTABLE ON CACHE BOOL "Build portable bundles (set by cmake/OrvanPortableToolchain.cmake)" FORCE)
