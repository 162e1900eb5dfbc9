#!/usr/bin/env bash
# The side-by-side benchmarks: builds the bench programs in Release, makes the
# data sets (tools/make_datasets.py, fixed seed, reused when already made),
# runs each comparison against rsync, cp and openssl, prints the table and
# writes it to bench/RESULTS.md with the machine's facts.
#
#   bench/run.sh [--build DIR] [options of bench/compare.py]
#
# Common options: --quick (small sets, 3 rounds), --no-t3 and --no-t4 (skip
# the million-file sets), --data DIR (default /tmp/tessarel-bench; never tmpfs
# unless --allow-tmpfs), --only analyse,copy-t1,copy-t2,sha256,verify-t2,sparse,t3,t4,ui,ui-plan,
# ui-backup,cli,versions, --runs N, --t1-files N, --t2-files N, --t2-mib M, --t3-files N, --t4-files N, --tw-files N,
# --per-file, --no-results. bench/compare.py --help lists them all.
#
# "ui" (the window under load: bench_ui_pump floods the real window's event
# queue, offscreen) and "ui-plan" (the window with a plan of 200,000 files:
# bench_ui_plan) and "ui-backup" (the window through a real first backup of
# the 200,000 files of TW: bench_ui_backup) and "cli" (the command line's first
# backup and up-to-date Mirror of T1) and "versions" (the command line's Mirror with and without
# versions kept: T1 up to date, and 10,000 deletions) run only when --only names them; only then are the Qt
# program's library and those benchmarks built, which takes a few minutes the
# first time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --build=*) build=${1#--build=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

want_ui=0
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --only) only=${args[i + 1]:-} ;;
    --only=*) only=${args[i]#--only=} ;;
    *) continue ;;
  esac
  case ",$only," in *,ui,* | *,ui-plan,* | *,ui-backup,* | *,cli,* | *,versions,*) want_ui=1 ;; esac
done

for tool in rsync openssl sha256sum cp find python3 cmake findmnt /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (tools/install-deps.sh installs it)" >&2; exit 1; }
done

if [ "$want_ui" = 1 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSAREL_BUILD_APP=ON >/dev/null
  cmake --build "$build" -j2 --target bench_analyse bench_copy bench_sha256 bench_ui_pump bench_ui_plan bench_ui_backup tessarel >/dev/null
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSAREL_BUILD_APP=OFF >/dev/null
  cmake --build "$build" -j2 --target bench_analyse bench_copy bench_sha256 >/dev/null
fi
exec python3 "$root/bench/compare.py" --bin "$build/bench" "${args[@]}"
