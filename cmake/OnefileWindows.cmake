# What every Windows target of this project shares, said once.
#
# onefile-windows-api: the wide ("W") Windows API, without the min/max macros, as of
# Windows Vista.
add_library(onefile-windows-api INTERFACE)
target_compile_definitions(onefile-windows-api INTERFACE UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0600)

# onefile-static-runtime: the C++ runtime, libgcc and winpthread linked in, so a program
# imports only DLLs that every Windows has.
add_library(onefile-static-runtime INTERFACE)
target_link_options(onefile-static-runtime INTERFACE -static -static-libgcc -static-libstdc++)

# Reproducible images: two builds of one commit are byte-identical, so a user can rebuild
# the stub and compare it with the one they ship. The linker's PE time stamp is 0, or
# SOURCE_DATE_EPOCH when the configure has it (the linker reads it from its environment,
# so the link step is given the configure's value).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
else()
  add_link_options(-Wl,--no-insert-timestamp)
endif()
