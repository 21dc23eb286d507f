# Sourced by the real-window bench scripts: makes OUT_DIR ($out) a throw-away home for one run of the program
# (its own config, cache, data and runtime folders, a 1280 x 800 window at the top left) and exports it with
# a fixed locale and zone, so that nothing of the user's own settings is read or written.
rm -rf "$out" && mkdir -p "$out/home/.config/velmor" "$out/home/.cache" "$out/home/.local/share" "$out/runtime"
out="$(realpath "$out")"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_CACHE_HOME="$out/home/.cache"
export XDG_DATA_HOME="$out/home/.local/share" XDG_RUNTIME_DIR="$out/runtime"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 TZ=UTC LANG=C.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES
printf '{"V1":{"width":1280,"height":800,"x":0,"y":0}}' >"$XDG_CONFIG_HOME/velmor/window_settings.json"
