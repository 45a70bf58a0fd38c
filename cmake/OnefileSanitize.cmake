# The Linux build of the packer under AddressSanitizer and UndefinedBehaviorSanitizer,
# with libFuzzer's coverage instrumentation, so that the same build runs the packer's
# tests and the fuzz targets (fuzz/). Only Debian's clang has libFuzzer; the Windows side
# is never built this way.
option(ONEFILE_SANITIZE "Build the packer, its Linux tests and the fuzz targets with ASan, UBSan and libFuzzer" OFF)
if(ONEFILE_SANITIZE)
  if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ONEFILE_SANITIZE needs clang on Linux (CC=clang CXX=clang++)")
  endif()
  # Any report ends the process, so a test or a replayed input fails on it.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
