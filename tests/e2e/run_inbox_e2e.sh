#!/usr/bin/env bash
# The inbox in the real window: loads sample PSTs (and a copy of one with a hostile HTML body), works the
# inbox from the page and checks what it shows against the samples' EXPECTED facts.
#   run_inbox_e2e.sh <velmor executable> <this folder> <output folder> <samples folder>
# Opening an attachment goes through the desktop's default application, which here is a stand-in that only
# writes the path it was given to <output>/opened.txt. A local listener records any request that the
# hostile body might make.
set -uo pipefail
exe="$1"; here="$2"; out="$3"; samples="$4"
source "$here/e2e_lib.sh"
rm -rf "$out"
e2e_home "$out"
mkdir -p "$XDG_DATA_HOME/applications"
export TZ="America/New_York" LANG="en_US.UTF-8"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset VELMOR_LOG

# The stand-in default application for every type an attachment here can have.
cat >"$out/fake_open.sh" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$out/opened.txt"
SCRIPT
chmod 755 "$out/fake_open.sh"
types="application/msword application/vnd.ms-excel application/pdf image/jpeg image/png image/gif text/plain application/octet-stream"
cat >"$XDG_DATA_HOME/applications/velmor-e2e-open.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Velmor end-to-end stand-in
Exec=$out/fake_open.sh %f
MimeType=$(echo $types | tr ' ' ';');
NoDisplay=true
DESKTOP
{
  echo "[Default Applications]"
  for t in $types; do echo "$t=velmor-e2e-open.desktop"; done
} >"$XDG_CONFIG_HOME/mimeapps.list"

# A listener that logs every request it gets; the hostile body points at it.
: >"$out/listener.log"
node -e '
  const fs = require("fs");
  const server = require("http").createServer((req, res) => {
    fs.appendFileSync(process.argv[1], req.method + " " + req.url + "\n");
    res.end();
  });
  server.listen(0, "127.0.0.1", () => fs.writeFileSync(process.argv[2], String(server.address().port)));
' "$out/listener.log" "$out/listener.port" &
listener=$!
trap 'kill "$listener" 2>/dev/null' EXIT
e2e_wait_for 30 test -s "$out/listener.port" || { echo "the listener did not start"; exit 1; }

node "$here/make_hostile_pst.mjs" "$samples/tika-various-bodies.pst" "$out/hostile-bodies.pst" "$(cat "$out/listener.port")" || exit 1
node "$here/inbox_e2e.mjs" prepare "$out" "$samples" || exit 1

export VELMOR_E2E_SCRIPT="$out/inbox_checks.js" VELMOR_E2E_SNAPSHOT="$out/window.png"
e2e_xvfb 240 "$exe" >"$out/stdout.log" 2>"$out/stderr.log"
status=$?
if [ "$status" -ne 0 ]; then
  echo "velmor exited with status $status"
  tail -n 30 "$out/stdout.log" "$out/stderr.log"
  exit 1
fi
# The stand-in application may be started after the program has ended on a slow machine; its record is waited
# for (bounded; its absence is reported by the check).
e2e_wait_for 30 test -s "$out/opened.txt"
node "$here/inbox_e2e.mjs" check "$out" "$samples" || exit 1
echo "screenshot: $out/window.png"
