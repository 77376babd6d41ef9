#!/bin/sh
# Builds the RTF reader's libFuzzer target with clang into build-fuzz/ (from
# the repository root). Needs clang and libclang-rt-14-dev.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$root/tools/rtffuzz/rtf_fuzz.cpp" "$root/platform/RtfReader.cpp" \
    "$root/platform/RtfWriter.cpp" "$root/platform/Cp1252.cpp" -o "$out/rtf_fuzz"
echo "$out/rtf_fuzz"
