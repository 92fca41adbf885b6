#!/bin/sh
# Builds the zavuveraz-graphs fuzz target with libFuzzer and sanitizers, seeds it with a graph
# description and an entry name, and runs it for a bounded time; any crash or report fails.
# Usage: run_fuzz.sh <clang++> <source dir> <work dir> <seconds>
set -eu
cxx=$1 src=$2 work=$3 seconds=$4
rm -rf "$work" && mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$cxx" -std=c++20 -g -O1 -I"$src" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$src/tests/unit/com/graphs_fuzz.cpp" "$src/tools/graphs/json.cpp" "$src/tools/graphs/render.cpp" \
    "$src/platform/com/rot_paths.cpp" -o "$work/graphs_fuzz"
printf '%s' '{"state":"running","filters":[{"name":"A \u00e9","kind":"K","pins":[{"id":"In","direction":"in","type":"t","connected":{"filter":"B","pin":"Out"}},{"id":"Out","direction":"out","type":"","connected":null}]}],"n":[-1.5e3,true,false]}' \
    > "$work/seeds/graph"
printf '%s' 'FilterGraph 000000000016A2F0 pid 1F4%2F%25' > "$work/seeds/name"
"$work/graphs_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds"
