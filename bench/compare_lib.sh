# Shared by the bench/pst_walk_vs_*.sh scripts: wall-clock timing of alternating runs.
# Sourced, not run.

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

# time_runs RUNS FIRST SECOND: runs the shell functions FIRST and SECOND one after the other RUNS times and
# sets first_best and second_best to the best wall time of each.
time_runs() {
  local runs=$1 first=$2 second=$3 start
  local first_times=() second_times=()
  for _ in $(seq "$runs"); do
    start=$(now); "$first"; first_times+=("$(minus "$(now)" "$start")")
    start=$(now); "$second"; second_times+=("$(minus "$(now)" "$start")")
  done
  first_best=$(best "${first_times[@]}")
  second_best=$(best "${second_times[@]}")
}
