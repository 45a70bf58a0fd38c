# Cross build for Windows x86-64 with mingw-w64 (posix threads); programs and tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# ONEFILE_DEPS_PREFIX lists the folders where Windows builds of our dependencies live.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ONEFILE_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ONEFILE_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# FindZLIB would otherwise pick the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# Windows programs built here, tests included, run under the project's own Wine prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ONEFILE_WINE_PREFIX)
if(NOT ONEFILE_WINE_PREFIX)
  set(ONEFILE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${ONEFILE_WINE_PREFIX}")
