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
