#!/bin/sh
# Builds the form description fuzz target with libFuzzer and sanitizers, seeds it with the main
# window's own description, and runs it for a bounded time; any crash or report fails.
# Usage: run_fuzz.sh <clang++> <source dir> <work dir> <seconds>
set -eu
cxx=$1 src=$2 work=$3 seconds=$4
rm -rf "$work" && mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$cxx" -std=c++20 -g -O1 -I"$src" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$src/tests/unit/forms/form_fuzz.cpp" "$src/platform/forms/form_text.cpp" \
    "$src/platform/forms/form_reader.cpp" "$src/platform/forms/component.cpp" -o "$work/form_fuzz"
cp "$src/app/uMain.form" "$work/seeds/main"
printf '[F: TForm]\nOnClick = Clicked\n[A: TPart]\nLink = @B\nCount = 1, -2\nOnClick = Clicked\n[B: TPart]\nCaption = "x\\"y"\nAnchors = left, top\nFlag = true\n' \
    > "$work/seeds/parts"
"$work/form_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds"
