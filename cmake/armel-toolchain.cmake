# The board: 32-bit ARM, ARMv5TE, soft-float EABI, ARM state. Clang and lld cross-compile against
# a sysroot unpacked from Debian's armel packages (scripts/cross lays it out and passes
# STATION_SYSROOT); programs of the build run under qemu-arm with that sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(STATION_SYSROOT "" CACHE PATH "Sysroot of the armel build")
if(NOT STATION_SYSROOT)
  message(FATAL_ERROR "STATION_SYSROOT must name the armel sysroot (scripts/cross lays it out)")
endif()
# Emulated programs start through this guard (cmake/nopidfd.c, built by scripts/cross): without it a
# QProcess inside qemu-arm may kill(-1, SIGKILL).
set(STATION_EMULATOR_GUARD "" CACHE FILEPATH "The nopidfd program that emulated runs start through")
if(NOT STATION_EMULATOR_GUARD)
  message(FATAL_ERROR "STATION_EMULATOR_GUARD must name the nopidfd program (scripts/cross builds it)")
endif()
# try_compile projects read this file again and need the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STATION_SYSROOT STATION_EMULATOR_GUARD)

set(triple arm-linux-gnueabi)
set(CMAKE_SYSROOT ${STATION_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mfloat-abi=soft -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft -marm")
# Libraries are recorded only where used, as the host's GCC does: plug-ins need no C++ library.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -Wl,--as-needed")
endforeach()
# ARMv5TE has no atomic instructions: clang calls the __atomic_* helpers of libatomic.
set(CMAKE_C_STANDARD_LIBRARIES "-latomic" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH ${STATION_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An ARM926EJ-S, a plain ARMv5TE core without a floating-point unit: an instruction the board
# lacks stops the program.
find_program(STATION_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${STATION_EMULATOR_GUARD} ${STATION_QEMU_ARM} -cpu arm926 -L ${STATION_SYSROOT})
