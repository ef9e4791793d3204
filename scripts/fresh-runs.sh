#!/usr/bin/env bash
# fresh-runs.sh OUTDIR LOAD...: one fresh clone of this checkout's HEAD and one .ci/run in it per
# LOAD, in order; LOAD is "idle" or "busy" (a shell loop keeps the second of the run's processors
# at 100 % for the whole run). Each run is pinned to two processors, as the CI machine has, and
# gets a cache of its own, so no Wine template is shared. Every run is kept and counted, red or
# green: one line per run goes to OUTDIR/summary, and the exit code is 1 when any run was red.
# QUARROW_RUN_CPUS names the two processors as a comma list (default 0,1; the busy loop takes the
# last). Not for CI: it is how a flaky test is told apart from a fault that shows every time.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OUTDIR idle|busy..." >&2; exit 2; }
out=$(realpath -m "$1"); shift
for load in "$@"; do
  [[ $load == idle || $load == busy ]] || { echo "$0: LOAD is idle or busy, not [$load]" >&2; exit 2; }
done
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
cpus=${QUARROW_RUN_CPUS:-0,1}
mkdir -p "$out"
red=0 n=0 spinner=
# An interrupted script must not leave its busy loop spinning.
trap '[ -z "$spinner" ] || kill "$spinner" 2>/dev/null || true' EXIT
for load in "$@"; do
  n=$((n + 1))
  d=$out/run-$(date +%Y%m%d-%H%M%S)-$n
  mkdir -p "$d"
  git clone -q "$repo" "$d/src"
  commit=$(git -C "$d/src" rev-parse --short HEAD)
  spinner=
  if [ "$load" = busy ]; then
    taskset -c "${cpus##*,}" bash -c 'while :; do :; done' &
    spinner=$!
  fi
  start=$(date +%s)
  rc=0
  (cd "$d/src" && XDG_CACHE_HOME=$d/cache taskset -c "$cpus" .ci/run) >"$d/log" 2>&1 || rc=$?
  secs=$(($(date +%s) - start))
  [ -z "$spinner" ] || { kill "$spinner"; wait "$spinner" 2>/dev/null || true; spinner=; }
  echo "$(basename "$d") commit=$commit load=$load rc=$rc secs=$secs started=$(date -u -d "@$start" +%H:%M:%SZ)" |
    tee -a "$out/summary"
  if [ "$rc" -ne 0 ]; then
    red=1
    grep -l "Failed\|FAIL" "$d"/src/build/*/Testing/Temporary/LastTest.log 2>/dev/null | sed 's/^/  see /' || true
  fi
done
exit "$red"
