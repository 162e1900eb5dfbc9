# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX threads
# flavour). Programs are linked statically, so they need only the system's
# DLLs, and run under Wine through cmake/wine-run.sh: CTest and
# gtest_discover_tests start the .exe files through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSAREL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSAREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSAREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSAREL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSAREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static Qt for Windows (tools/build-qt-windows.sh prints its folder):
# -DTESSAREL_QT_WINDOWS=<folder>. Its packages are searched under it, and its
# build tools are the host's Qt 6 of the same version.
set(TESSAREL_QT_WINDOWS "" CACHE PATH "Folder of a static Qt 6 for mingw-w64")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSAREL_QT_WINDOWS)
if(TESSAREL_QT_WINDOWS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TESSAREL_QT_WINDOWS})
  list(APPEND CMAKE_PREFIX_PATH ${TESSAREL_QT_WINDOWS})
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt for the build tools")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake packages of the host Qt")
endif()

# The C and C++ runtimes and winpthreads inside the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
