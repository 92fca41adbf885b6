#!/bin/sh
# Runs one fuzz target (built with the tree, tests/fuzz/targets) for a bounded time from its seeds;
# any crash, leak, sanitizer report or timeout fails the run.
# Usage: run.sh <target> <work dir> <seconds> [libFuzzer flags] [--seeds <generator> <name>]
#               [--seed-dir <dir>] [--seed-file <file>]...
set -eu
target=$1 work=$2 seconds=$3
shift 3
rm -rf "$work" && mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
flags="" corpora="$work/seeds"
while [ $# -gt 0 ]; do
    case $1 in
        --seeds) "$2" "$work/generated" && corpora="$corpora $work/generated/$3"; shift 3 ;;
        --seed-dir) corpora="$corpora $2"; shift 2 ;;
        --seed-file) cp "$2" "$work/seeds/"; shift 2 ;;
        *) flags="$flags $1"; shift ;;
    esac
done
# New inputs go to a scratch corpus (the first directory) so that the seeds stay as they are.
echo "fuzzing $(basename "$target") for ${seconds}s"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 $flags \
    -artifact_prefix="$work/artifacts/" "$work/corpus" $corpora
