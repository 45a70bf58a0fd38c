# Sourced with WINEPREFIX set: the environment every Wine call of this project runs in.
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono/Gecko prompts, and no desktop menu files written into the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
