#!/usr/bin/env bash
# The installer plug-ins' own artefact: the i686 DLLs, Quillet's two variants in their folders,
# byte for byte as built, and the same zip every time they are packed.
source "$(dirname "${BASH_SOURCE[0]}")/PackageTestLib.sh"

make_scratch
zip=$LANYX_BUILD_DIR/lanyx-installer-plugins_${LANYX_VERSION}.zip
built_dlls=$LANYX_BUILD_DIR/installer/i686/plugins
pack() {
    cmake --build "$LANYX_BUILD_DIR" --target installer_plugins_zip >"$scratch/build.log" 2>&1 || {
        cat "$scratch/build.log" >&2
        echo "FAIL: the installer_plugins_zip target failed" >&2
        exit 1
    }
}
pack
[ -f "$zip" ] || { echo "FAIL: no $zip" >&2; exit 1; }
cp "$zip" "$scratch/first.zip"

mkdir -p "$scratch/out"
(cd "$scratch/out" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
entries=$(cd "$scratch/out" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
expected="Finish/Quillet.dll Ostrel.dll Ploven.dll Tessik.dll Varnel.dll Welcome/Quillet.dll "
check "the zip holds '$entries', not '$expected'" test "$entries" = "$expected"
for dll in $entries; do
    kind=$(file -b "$scratch/out/$dll")
    [[ $kind == "PE32 executable (DLL)"*"Intel 80386"* ]] || fail "$dll is $kind, not an i686 DLL"
    check "$dll in the zip is not the one built" cmp -s "$scratch/out/$dll" "$built_dlls/$dll"
done

rm -f "$zip"
pack
check "packing the same DLLs again gives another zip" cmp -s "$zip" "$scratch/first.zip"

finish
