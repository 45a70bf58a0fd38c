# onefile_add_launcher(NAME [TARGET_SPEC spec] [PAYLOAD file])
#
# Builds a launcher executable NAME.exe that unpacks into the folder TARGET_SPEC names
# (default: ONEFILE_TARGET_SPEC), written into the image's target spec record, which
# onefile-pack may overwrite. With PAYLOAD, the file is placed as resource
# RT_RCDATA 27, neutral language, through the resource script.
set(ONEFILE_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources")

# The compile options of the launcher's own code.
# Not -fdata-sections: with it, mingw-w64's gcc gives each zero-filled buffer a data section
# of its own with file contents instead of uninitialised data, which costs the file nothing,
# and every packed program carried the buffers as zeros.
set(ONEFILE_LAUNCHER_COMPILE_OPTIONS -municode -fno-exceptions -fno-rtti -ffunction-sections -Wall -Wextra)

# onefile_add_launcher_layer(NAME SOURCES source... [LINKS library...])
#
# One folder of the launcher's code as a static library NAME, linking only the libraries
# of the folders below it (LINKS), so that the build graph is the drawing of the layers.
function(onefile_add_launcher_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${ONEFILE_LAUNCHER_COMPILE_OPTIONS})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

function(onefile_add_launcher name)
  cmake_parse_arguments(ARG "" "TARGET_SPEC;PAYLOAD" "" ${ARGN})
  if(NOT DEFINED ARG_TARGET_SPEC)
    set(ARG_TARGET_SPEC "${ONEFILE_TARGET_SPEC}")
  endif()

  string(REPLACE "\\" "\\\\" literal "${ARG_TARGET_SPEC}")
  string(REPLACE "\"" "\\\"" literal "${literal}")
  set(spec_source "${CMAKE_CURRENT_BINARY_DIR}/${name}_target_spec.cpp")
  file(GENERATE OUTPUT "${spec_source}"
       CONTENT "#include \"format/target_spec_record.h\"\nnamespace onefile {\nconst TargetSpecRecord kTargetSpecRecord = {ONEFILE_TARGET_SPEC_MAGIC, kTargetSpecUnits, L\"${literal}\"};\n}  // namespace onefile\n")

  get_filename_component(ONEFILE_MANIFEST "${ONEFILE_RESOURCES_DIR}/onefile-launcher.manifest" ABSOLUTE)
  set(ONEFILE_PAYLOAD_RESOURCE "")
  set(payload "")
  if(ARG_PAYLOAD)
    get_filename_component(payload "${ARG_PAYLOAD}" ABSOLUTE)
    set(ONEFILE_PAYLOAD_RESOURCE "27 RCDATA \"${payload}\"")
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${name}.rc")
  configure_file("${ONEFILE_RESOURCES_DIR}/launcher.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${ONEFILE_MANIFEST};${payload}")

  add_executable(${name} WIN32 "${ONEFILE_RESOURCES_DIR}/../launcher/main.cpp" "${spec_source}" "${rc}")
  target_link_libraries(${name} PRIVATE onefile-launcher-core)
  target_compile_options(${name} PRIVATE ${ONEFILE_LAUNCHER_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE -municode
    # Page-aligned sections let Windows map the payload with the image instead of reading it.
    -Wl,--file-alignment,4096 -Wl,--section-alignment,4096
    $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
