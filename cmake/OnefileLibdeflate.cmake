# libdeflate::libdeflate, the CRC-32 of the launcher and the packer. libdeflate 1.14 ships
# no CMake package, so this is a small imported target over its header and library: for
# Windows the static library that setup.sh builds with the cross compiler (see there why
# it keeps to 128-bit vector code), on Linux Debian's libdeflate-dev.
find_path(ONEFILE_LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(ONEFILE_LIBDEFLATE_LIBRARY NAMES deflate REQUIRED)
add_library(libdeflate::libdeflate UNKNOWN IMPORTED)
set_target_properties(libdeflate::libdeflate PROPERTIES
  IMPORTED_LOCATION "${ONEFILE_LIBDEFLATE_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ONEFILE_LIBDEFLATE_INCLUDE_DIR}")
