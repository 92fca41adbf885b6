#!/bin/sh
# Builds each fuzz target with clang's libFuzzer and sanitizers, seeds it from the test builders and
# runs it for a bounded time. Any crash, leak, sanitizer report or timeout fails the run.
# Usage: run.sh <clang++> <source dir> <work dir> <seconds per target>
set -eu
cxx=$1 src=$2 work=$3 seconds=$4
flags="-std=c++20 -g -O1 -I$src -fsanitize=address,undefined -fno-sanitize-recover=undefined"
rm -rf "$work/artifacts"
mkdir -p "$work/obj" "$work/seeds" "$work/artifacts"

objs=""
for file in "$src"/platform/asf/protocol/*.cpp; do
    obj="$work/obj/$(basename "$file" .cpp).o"
    "$cxx" $flags -fsanitize=fuzzer-no-link -c "$file" -o "$obj"
    objs="$objs $obj"
done
"$cxx" -std=c++20 -I"$src" "$src/tests/fuzz/make_seeds.cpp" -o "$work/make_seeds"
rm -rf "$work/seeds" && "$work/make_seeds" "$work/seeds"

# Headers go up to the size the reader accepts (4 MiB, framing adds a little); text stays small.
for target in framing header text; do
    case $target in
        text) max_len=70000 ;;
        *) max_len=4400000 ;;
    esac
    "$cxx" $flags -fsanitize=fuzzer "$src/tests/fuzz/${target}_fuzz.cpp" $objs -o "$work/${target}_fuzz"
    # New inputs go to a scratch corpus so that the seeds stay small and generated.
    rm -rf "$work/corpus_$target" && mkdir -p "$work/corpus_$target"
    echo "fuzzing $target for ${seconds}s"
    "$work/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$max_len \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/${target}-" \
        "$work/corpus_$target" "$work/seeds/$target"
done
