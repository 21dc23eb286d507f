#!/usr/bin/env bash
# The PST compressor in the real window: compactor_checks.js marks the open message of a sample red, opens the
# compressor from the Exporters panel, answers "Yes" to removing red messages and picks the sample; the GTK
# save dialog that opens is answered from outside (x_window_tool types the destination's path and Return).
# Runs, each ending with a screenshot:
#   a make_pst mailbox of 20,000 messages (made for this run; its copy takes
#   a second or more), stopped while the copy runs: <output>/compactor-scale-progress.png
#   enron-lokay.pst, to the end:                    <output>/compactor-enron-success.png
#   pstsdk-sample1.pst, to the end:                 <output>/compactor-sample1-success.png
# (enron-lokay.pst is copied in about 0.1 s: its run reports the screens it saw, but a progress screen cannot
# be waited for there.) Each finished copy is then read with readpst and pffexport, as is its source: the copy
# must hold the same folders and the same messages (by subject) less the one marked red, and nothing else may
# lie beside it.
#   run_compactor_e2e.sh <velmor executable> <x_window_tool> <make_pst> <this folder> <output folder> <samples>
set -uo pipefail
exe="$1"; tool="$2"; make_pst="$3"; here="$4"; out="$5"; samples="$6"
source "$here/e2e_lib.sh"
rm -rf "$out"
mkdir -p "$out"
out="$(realpath "$out")"
samples="$(realpath "$samples")"
export NO_COLOR=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LANG=en_US.UTF-8
unset VELMOR_LOG LC_ALL LC_MESSAGES

# run <name> <pst> <stage>: one run of the program; the copy is asked for at <out>/<name>/saved/copy.pst.
run() {
  local name="$1" pst="$2" stage="$3" run="$out/$1"
  mkdir -p "$run/saved"
  node -e 'process.stdout.write("const RUN = " + JSON.stringify({ file: process.argv[1], stage: process.argv[2] }) + ";\n")' \
    "$pst" "$stage" >"$run/checks.js"
  cat "$here/compactor_checks.js" >>"$run/checks.js"
  (
    e2e_home "$run"
    export VELMOR_E2E_SCRIPT="$run/checks.js" VELMOR_E2E_SNAPSHOT="$out/compactor-$name.png" exe tool run
    e2e_xvfb 240 bash -c '
      "$exe" >"$run/stdout.log" 2>"$run/stderr.log" &
      velmor=$!
      "$tool" "Velmor v1.0.5" answer "$run/saved/copy.pst" >"$run/dialog.log" 2>&1
      wait "$velmor"
    '
  )
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "velmor exited with status $status in $run"
    tail -n 30 "$run/stdout.log" "$run/stderr.log" "$run/dialog.log"
    return 1
  fi
}

# read_with <reader> <pst> <folder>: the file's folders, each with its messages' subjects, as <reader> exports
# them: JSON {<folder path>: [<subject>, ...]}, the subjects sorted. readpst makes no folder for one without
# messages, so for it only the folders holding messages are listed.
read_with() {
  local reader="$1" pst="$2" dir="$3"
  rm -rf "$dir" "$dir.export"
  mkdir -p "$dir"
  if [ "$reader" = readpst ]; then
    readpst -j 0 -S -D -q -o "$dir" "$pst" >/dev/null 2>&1 || return 1
  else
    pffexport -q -t "$dir/pff" "$pst" >/dev/null 2>&1 || return 1
  fi
  node -e '
    const fs = require("fs"), path = require("path");
    const [reader, root] = process.argv.slice(1);
    const folders = {};
    const walk = (dir, rel) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name), name = rel ? rel + "/" + entry.name : entry.name;
        if (reader === "pffexport" && entry.isDirectory() && /^Message\d+$/.test(entry.name)) {
          const headers = fs.readFileSync(path.join(full, "OutlookHeaders.txt"), "utf8");
          folders[rel].push((headers.match(/^Subject:\t+(.*)$/m) ?? [null, ""])[1]);
        } else if (entry.isDirectory()) {
          if (reader === "pffexport" && /^(Attachments|Recipients)$/.test(entry.name)) continue;
          folders[name] = [];
          walk(full, name);
        } else if (reader === "readpst" && /^\d+$/.test(entry.name)) {
          const text = fs.readFileSync(full, "latin1");
          const head = text.slice(0, text.search(/\r?\n\r?\n/) >>> 0);
          folders[rel].push((head.match(/^Subject: (.*)$/m) ?? [null, ""])[1]);
        }
      }
    };
    walk(reader === "pffexport" ? root + "/pff.export" : root, "");
    const sorted = {};
    for (const name of Object.keys(folders).sort()) {
      if (reader === "readpst" && folders[name].length === 0) continue;
      sorted[name] = folders[name].sort();
    }
    process.stdout.write(JSON.stringify(sorted));
  ' "$reader" "$dir"
}

failures=()
fail() { failures+=("$1"); }

# check_run <name> <pst> <stage>: what the page reported, and for a finished copy what the readers find.
check_run() {
  local name="$1" pst="$2" stage="$3" run="$out/$1"
  local line
  line="$(grep '^E2E-RESULT ' "$run/stdout.log" | head -n 1)"
  [ -n "$line" ] || { fail "$name: the page script gave no result"; return; }
  echo "${line#E2E-RESULT }" >"$run/result.json"
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const [name, stage] = process.argv.slice(2);
    const problems = [];
    for (const step of ["opened", "markedRed", "popUpOpened", "deleteRedChosen", "pstListed", "reached"]) {
      if (r[step] !== true) problems.push(`${name}: ${step} is ${r[step]}`);
    }
    if (stage === "progress") {
      if (r.end !== "loading" || r.closeIcon) problems.push(`${name}: the copy is shown running, without a close icon`);
    } else {
      if (r.end !== "success") problems.push(`${name}: ends in ${r.end} ${r.error ?? ""}`);
      if (r.subtitle !== "Compression completed successfully!" || r.endButton !== "Perform a new compression")
        problems.push(`${name}: success screen reads ${r.subtitle} / ${r.endButton}`);
    }
    const percentages = r.percentages.map(Number);
    if (percentages.some((p, i) => i > 0 && p < percentages[i - 1])) problems.push(`${name}: the percentage went back`);
    console.log(`${name}: screens ${r.seen.join(" > ")}; ${percentages.length} percentages shown, last ${percentages.at(-1)}; red: ${r.redSubject}`);
    if (problems.length) { console.log(problems.join("\n")); process.exit(1); }
  ' "$run/result.json" "$name" "$stage" || fail "$name: page checks"
  [ -s "$out/compactor-$name.png" ] || fail "$name: no screenshot"
  [ "$stage" = success ] || return
  # Only the copy lies in the chosen folder: nothing half-written or staged beside it.
  local listing
  listing="$(ls -A "$run/saved")"
  [ "$listing" = "copy.pst" ] || fail "$name: the chosen folder holds: $listing"
  local red reader source copy
  red="$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).redSubject ?? "")' "$run/result.json")"
  for reader in readpst pffexport; do
    source="$(read_with "$reader" "$pst" "$run/read-source-$reader")" || { fail "$name: $reader cannot read the source"; continue; }
    copy="$(read_with "$reader" "$run/saved/copy.pst" "$run/read-copy-$reader")" || { fail "$name: $reader cannot read the copy"; continue; }
    node -e '
      const [name, reader, red] = process.argv.slice(1, 4);
      const source = JSON.parse(process.argv[4]), copy = JSON.parse(process.argv[5]);
      const problems = [];
      // The copy holds every folder and message of the source but one message whose subject is the red one
      // (and, for readpst, its folder when that message was its only one).
      const count = (folders) => Object.values(folders).reduce((n, subjects) => n + subjects.length, 0);
      const want = JSON.parse(JSON.stringify(source));
      const folder = Object.keys(want).find((f) => want[f].some((s) => s.includes(red)));
      if (folder === undefined) {
        problems.push(`no message of the source reads "${red}"`);
      } else {
        want[folder].splice(want[folder].findIndex((s) => s.includes(red)), 1);
        if (reader === "readpst" && want[folder].length === 0) delete want[folder];
      }
      for (const f of new Set([...Object.keys(want), ...Object.keys(copy)])) {
        if (JSON.stringify(want[f]) !== JSON.stringify(copy[f])) {
          problems.push(`folder "${f}": want ${JSON.stringify(want[f])?.slice(0, 300)}, copy has ${JSON.stringify(copy[f])?.slice(0, 300)}`);
        }
      }
      console.log(`${name} (${reader}): source ${Object.keys(source).length} folders, ${count(source)} messages; copy ${Object.keys(copy).length} folders, ${count(copy)} messages; the red one in "${folder}"`);
      if (problems.length) { console.log(problems.map((p) => `${name} (${reader}): ${p}`).join("\n")); process.exit(1); }
    ' "$name" "$reader" "$red" "$source" "$copy" || fail "$name: $reader finds other contents"
  done
}

"$make_pst" --out "$out/scale.pst" --messages 20000 --seed 28 >"$out/make_pst.log" 2>&1 ||
  { echo "make_pst failed"; tail -n 20 "$out/make_pst.log"; exit 1; }
run scale-progress "$out/scale.pst" progress || fail "scale-progress: the run failed"
run enron-success "$samples/enron-lokay.pst" success || fail "enron-success: the run failed"
run sample1-success "$samples/pstsdk-sample1.pst" success || fail "sample1-success: the run failed"
check_run scale-progress "$out/scale.pst" progress
check_run enron-success "$samples/enron-lokay.pst" success
check_run sample1-success "$samples/pstsdk-sample1.pst" success
# The mailbox and whatever its interrupted copy left are large.
rm -rf "$out/scale.pst" "$out/scale-progress/saved"

if [ "${#failures[@]}" -gt 0 ]; then
  printf 'compactor end-to-end checks failed:\n'
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "compactor end-to-end checks passed"
echo "screenshots: $out/compactor-scale-progress.png $out/compactor-enron-success.png $out/compactor-sample1-success.png"
