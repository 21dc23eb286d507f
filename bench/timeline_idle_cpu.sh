#!/usr/bin/env bash
# How busy the program stays while the timeline view is shown and nothing changes: adds FILE.pst in the real
# window (Xvfb, 1280 x 800), shows the timeline (with STAGE=calendar scrolled 400 px into its first calendar
# year, where the year's heading sticks over the months; VIEW=inbox shows the inbox instead, for comparison), lets
# it settle for SETTLE seconds (default 10), then measures the processor time of velmor and of its web process
# over MEASURE seconds (default 60) from /proc/<pid>/stat (utime + stime) and prints both as a share of one
# core, with the threads of each that used any time. The window's snapshot, taken as the program ends, is <OUT_DIR>/timeline.png.
#   bench/timeline_idle_cpu.sh <velmor executable> FILE.pst [OUT_DIR]
set -uo pipefail
exe="$(realpath "$1")"; file="$(realpath "$2")"; out="${3:-$(mktemp -d)}"
here="$(cd "$(dirname "$0")" && pwd)"
settle="${SETTLE:-10}"; measure="${MEASURE:-60}"; stage="${STAGE:-top}"; view="${VIEW:-timeline}"
rm -rf "$out" && mkdir -p "$out/home/.config/velmor" "$out/home/.cache" "$out/home/.local/share" "$out/runtime"
out="$(realpath "$out")"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_CACHE_HOME="$out/home/.cache"
export XDG_DATA_HOME="$out/home/.local/share" XDG_RUNTIME_DIR="$out/runtime"
export NO_COLOR=1 LANG=C.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES
printf '{"V1":{"width":1280,"height":800,"x":0,"y":0}}' >"$XDG_CONFIG_HOME/velmor/window_settings.json"
# The page turns the language from French to English once the timeline is shown: the run's signal to start.
language="$XDG_CONFIG_HOME/velmor/language_settings.json"
printf '{"V1":{"language":"Fr"}}' >"$language"
hold_ms=$(( (settle + measure + 45) * 1000 ))
printf 'const RUN = %s;\n' "$(node -e 'process.stdout.write(JSON.stringify({ file: process.argv[1], stage: process.argv[2], holdMs: Number(process.argv[3]), view: process.argv[4] }))' "$file" "$stage" "$hold_ms" "$view")" >"$out/idle.js"
cat "$here/../tests/e2e/list_common.js" "$here/timeline_idle_cpu.js" >>"$out/idle.js"
export exe out language settle measure
VELMOR_E2E_SCRIPT="$out/idle.js" VELMOR_E2E_SNAPSHOT="$out/timeline.png" \
  timeout $(( settle + measure + 500 )) xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
  "$exe" >"$out/stdout.log" 2>"$out/stderr.log" &
  velmor=$!
  for _ in $(seq 3000); do
    [ "$(cat "$language" 2>/dev/null)" = "{\"V1\":{\"language\":\"En\"}}" ] && break
    kill -0 "$velmor" 2>/dev/null || { echo "velmor ended before the timeline was shown"; exit 1; }
    sleep 0.1
  done
  web=$(pgrep -P "$velmor" "^WebKitWebProces" | head -n 1)
  [ -n "$web" ] || { echo "no web process under velmor ($velmor)"; exit 1; }
  # utime + stime of a process or thread, in clock ticks (the fields after the command name).
  ticks() { sed "s/.*) //" "$1" 2>/dev/null | awk "{print \$12 + \$13}"; }
  # One line per thread: its id, its ticks and its name.
  threads() {
    for t in /proc/$1/task/*; do
      n=$(ticks "$t/stat"); [ -n "$n" ] && printf "%s %s %s\n" "${t##*/}" "$n" "$(tr " " _ <"$t/comm")"
    done 2>/dev/null | sort
  }
  sleep "$settle"
  threads "$velmor" >"$out/velmor-threads-0"; threads "$web" >"$out/web-threads-0"
  t0=$(date +%s.%N); v0=$(ticks /proc/$velmor/stat); w0=$(ticks /proc/$web/stat)
  sleep "$measure"
  t1=$(date +%s.%N); v1=$(ticks /proc/$velmor/stat); w1=$(ticks /proc/$web/stat)
  threads "$velmor" >"$out/velmor-threads-1"; threads "$web" >"$out/web-threads-1"
  hz=$(getconf CLK_TCK)
  awk -v v=$((v1 - v0)) -v w=$((w1 - w0)) -v hz="$hz" -v s="$(echo "$t1 - $t0" | bc)" \
    "BEGIN { printf \"over %.1f s: velmor %.2f %% of a core (%d ticks), WebKitWebProcess %.2f %% (%d ticks)\n\", s, 100 * v / hz / s, v, 100 * w / hz / s, w }"
  # The threads that used time (counted from the thread lists, which take a moment to read).
  for name in velmor web; do
    join "$out/$name-threads-0" "$out/$name-threads-1" | awk -v who="$name" "\$4 > \$2 { printf \"  %s thread %s: %d ticks\n\", who, \$3, \$4 - \$2 }"
  done
  wait "$velmor"
'
status=$?
grep '^E2E-RESULT ' "$out/stdout.log" | sed 's/^E2E-RESULT //' || { echo "no result (status $status)"; tail -n 20 "$out/stdout.log" "$out/stderr.log"; exit 1; }
exit "$status"
