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

# start_window_program EXE SCRIPT SECONDS: runs EXE in Xvfb with the page script SCRIPT (snapshot beside it,
# logs in $out), for at most SECONDS, in the background; sets `runner` to the background job and `pid` to
# the velmor process itself (bounded wait for it to start), or returns 1 when it did not start.
start_window_program() {
  local exe_path candidate
  VELMOR_E2E_SCRIPT="$2" VELMOR_E2E_SNAPSHOT="${2%.js}.png" \
    timeout "$3" xvfb-run -a -s "-screen 0 1400x900x24" "$1" >"$out/stdout.log" 2>"$out/stderr.log" &
  runner=$!
  exe_path="$(realpath "$1")"
  pid=""
  for _ in $(seq 1 200); do
    for candidate in $(pgrep -x -- "$(basename "$exe_path" | cut -c1-15)" || true); do
      [ "$(readlink "/proc/$candidate/exe" 2>/dev/null)" = "$exe_path" ] && pid="$candidate"
    done
    [ -n "$pid" ] && return 0
    sleep 0.05
  done
  return 1
}

# finish_window_program: waits for the run started above and sets `status` to its exit status and `line` to
# its result, or prints the ends of its logs and returns 1 when it gave none.
finish_window_program() {
  wait "$runner"
  status=$?
  line="$(grep '^E2E-RESULT ' "$out/stdout.log" | sed 's/^E2E-RESULT //')"
  [ -n "$line" ] || { echo "no result (status $status)"; tail -n 20 "$out/stdout.log" "$out/stderr.log"; return 1; }
}
