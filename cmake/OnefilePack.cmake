# onefile_add_executable(NAME APP_DIR dir MAIN relative\path\app.exe
#                        [TARGET_SPEC spec] [DEPENDS targets-or-files...] [PACK_OPTIONS options...])
#
# Packs APP_DIR at build time with `onefile-pack --payload-only` and builds NAME.exe, a
# launcher that carries the payload as resource 27 through its resource script, and that
# unpacks into the folder TARGET_SPEC names (default: ONEFILE_TARGET_SPEC). The payload is
# made again when a file below APP_DIR changes, or anything named in DEPENDS (list there
# the targets that fill APP_DIR at build time). PACK_OPTIONS go to onefile-pack, for
# example --level 19.
#
# Which onefile-pack runs: ONEFILE_PACK_COMMAND when set, for instance the packer of a
# native build (build/linux/packer/onefile-pack), which packs at full speed; otherwise
# this build's own onefile-pack target. In a cross build CMake runs that one through
# CMAKE_CROSSCOMPILING_EMULATOR (here: Wine, under the project's prefix). Both make the
# same bytes.
include(OnefileLauncher)

set(ONEFILE_PACK_COMMAND "" CACHE FILEPATH "onefile-pack to run at build time (default: this build's own)")

function(onefile_add_executable name)
  cmake_parse_arguments(ARG "" "APP_DIR;MAIN;TARGET_SPEC" "DEPENDS;PACK_OPTIONS" ${ARGN})
  if(NOT ARG_APP_DIR OR NOT ARG_MAIN)
    message(FATAL_ERROR "onefile_add_executable(${name}): APP_DIR and MAIN are required")
  endif()
  if(NOT DEFINED ARG_TARGET_SPEC)
    set(ARG_TARGET_SPEC "${ONEFILE_TARGET_SPEC}")
  endif()
  get_filename_component(app_dir "${ARG_APP_DIR}" ABSOLUTE)
  if(ONEFILE_PACK_COMMAND)
    set(packer "${ONEFILE_PACK_COMMAND}")
  else()
    set(packer onefile-pack)
    list(APPEND ARG_DEPENDS onefile-pack)
  endif()
  # Files there at configure time; CONFIGURE_DEPENDS looks again at every build.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${app_dir}/*")

  set(payload "${CMAKE_CURRENT_BINARY_DIR}/${name}.payload")
  add_custom_command(OUTPUT "${payload}"
    COMMAND ${packer} "${app_dir}" --main "${ARG_MAIN}" --payload-only "${payload}" --quiet ${ARG_PACK_OPTIONS}
    DEPENDS ${inputs} ${ARG_DEPENDS}
    COMMENT "Packing ${app_dir} for ${name}"
    VERBATIM)
  onefile_add_launcher(${name} TARGET_SPEC "${ARG_TARGET_SPEC}" PAYLOAD "${payload}")
endfunction()
