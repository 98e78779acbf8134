#!/usr/bin/env bash
# The map (docs/ARCHITECTURE.md) names files by their path from the top of the tree; each must
# still exist, so a move or a rename that forgets the map fails here.
set -u
root=${1:?usage: ArchitectureMapTest.sh <source dir>}
map=$root/docs/ARCHITECTURE.md
[[ -f $map ]] || { echo "FAIL: $map is missing"; exit 1; }
missing=0
checked=0
# Every `…` span that looks like a path: a folder with a slash, or a file with an extension.
while IFS= read -r path; do
    path=${path%%#*}
    [[ $path == */ ]] && path=${path%/}
    checked=$((checked + 1))
    if [[ ! -e $root/$path ]]; then
        echo "FAIL: the map names $path, which does not exist"
        missing=$((missing + 1))
    fi
done < <(grep -oE '`[A-Za-z0-9_./-]+/[A-Za-z0-9_./-]*`' "$map" | tr -d '`' | sort -u)
echo "$checked paths checked, $missing missing"
[[ $checked -gt 0 && $missing -eq 0 ]]
