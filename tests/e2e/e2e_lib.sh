# Shared by the run scripts of the real-window tests (source it):
#   e2e_home <out>                  a throw-away HOME and XDG folders under <out>, exported
#   e2e_wait_for <seconds> <cmd...> polls <cmd> every 0.1 s until it succeeds or <seconds> have passed; its
#                                   status tells which (never a fixed sleep: a slow machine only waits longer)
#   e2e_xvfb <seconds> <cmd...>     runs <cmd> in a virtual X server of its own (see below)
#   e2e_run_velmor <exe> <run folder> <page script> <snapshot>
#                                   runs the program once (see below)
#   e2e_page_script <out file> <prefix> <page script>
#                                   writes <prefix> (e.g. `const SAMPLES = ...;`), wait_helpers.js and the page
#                                   script into the file the program evaluates
e2e_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

e2e_home() {
  mkdir -p "$1/home/.config" "$1/home/.cache" "$1/home/.local/share" "$1/runtime"
  chmod 700 "$1/runtime"
  export HOME="$1/home" XDG_CONFIG_HOME="$1/home/.config" XDG_CACHE_HOME="$1/home/.cache"
  export XDG_DATA_HOME="$1/home/.local/share" XDG_RUNTIME_DIR="$1/runtime"
}

e2e_wait_for() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

e2e_page_script() {
  { printf '%s\n' "$2"; cat "$e2e_dir/wait_helpers.js" "$3"; } >"$1"
}

# e2e_xvfb <seconds> <cmd...>: runs <cmd> (killed after <seconds>) with DISPLAY naming a new virtual X server
# whose screen is $E2E_SCREEN (1400x900x24 unless set). The server picks a free display number itself and
# writes it only once it accepts connections, so concurrent runs never race for a number and nothing starts
# before the display is there.
e2e_xvfb() {
  local seconds="$1"; shift
  local dir status server
  dir="$(mktemp -d)"
  Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1400x900x24}" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  server=$!
  if ! e2e_wait_for 60 grep -q '^[0-9][0-9]*$' "$dir/display"; then
    echo "the virtual X server did not start:"; cat "$dir/xvfb.log"
    kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"
    return 1
  fi
  DISPLAY=":$(cat "$dir/display")" timeout "$seconds" "$@"
  status=$?
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"
  return "$status"
}

# e2e_run_velmor <exe> <run folder> <page script> <snapshot>: runs the program once in a virtual X server of its
# own, with a throw-away home under <run folder>, evaluating <page script> in the page and saving <snapshot> as
# it ends; its output goes to <run folder>/stdout.log and stderr.log, whose tails are printed if it fails.
e2e_run_velmor() {
  local exe="$1" run="$2" script="$3" snapshot="$4" status
  (
    e2e_home "$run"
    export VELMOR_E2E_SCRIPT="$script" VELMOR_E2E_SNAPSHOT="$snapshot"
    e2e_xvfb 180 "$exe" >"$run/stdout.log" 2>"$run/stderr.log"
  )
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "velmor exited with status $status in $run"
    tail -n 30 "$run/stdout.log" "$run/stderr.log"
  fi
  return "$status"
}
