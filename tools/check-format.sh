#!/usr/bin/env bash
# Fails when a source file differs from what clang-format makes of it (the style in .clang-format).
# Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -u
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }
files=$(find engine patterns samples plugin editor standalone tools tests bench -name '*.cpp' -o -name '*.h' | sort)
if clang-format --dry-run --Werror $files; then
    echo "$(echo "$files" | wc -l) files formatted as .clang-format says"
else
    exit 1
fi
