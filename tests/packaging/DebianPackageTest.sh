#!/usr/bin/env bash
# The Debian package as CPack builds it: lintian finds no error, it holds exactly what the
# install lays out, and its Depends name the package of every library its programs load.
source "$(dirname "${BASH_SOURCE[0]}")/PackageTestLib.sh"

make_scratch
out=$LANYX_BUILD_DIR/package-test
rm -rf "$out"
mkdir -p "$out"
if ! cpack --config "$LANYX_BUILD_DIR/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    echo "FAIL: cpack did not build the package" >&2
    exit 1
fi
deb=$out/lanyx_${LANYX_VERSION}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$out")" >&2; exit 1; }

note "lintian"
lintian --fail-on error "$deb" >"$scratch/lintian.out" 2>&1 ||
    fail "lintian reports errors: $(grep -v 'root privileges' "$scratch/lintian.out")"
grep -E '^[EW]:' "$scratch/lintian.out" || true

note "the package holds what the install lays out"
install_tree "$scratch/root"
(cd "$scratch/root" && find . ! -type d | sed 's|^\./||' | sort) >"$scratch/installed"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort >"$scratch/packed"
check "package and install differ: $(diff "$scratch/installed" "$scratch/packed" | grep '^[<>]' | tr '\n' ' ')" \
    cmp -s "$scratch/installed" "$scratch/packed"

note "Depends name the package of every library the programs load"
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=$(sed 's/([^)]*)//g; s/[|,]/\n/g' <<<"$depends" | tr -d ' ')
dpkg-deb -x "$deb" "$scratch/unpacked"
declare -A needed=()
while IFS= read -r -d '' file; do
    head -c4 "$file" | grep -q $'^\x7fELF' || continue
    while read -r soname; do needed[$soname]=1; done < <(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(find "$scratch/unpacked" -type f -print0)
for soname in "${!needed[@]}"; do
    [[ $soname == liblanyx_* ]] && continue
    path=$(ldconfig -p | awk -v n="$soname" '$1 == n && /x86-64/ { print $NF; exit }')
    if [ -z "$path" ]; then
        fail "$soname is not a library of this system"
        continue
    fi
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)
    grep -qxF "$owner" <<<"$depends_names" || fail "$soname comes from $owner, which Depends does not name"
done

finish
