#!/usr/bin/env bash
# The desktop integration files and man pages as the desktop's own tools read them, and kept in
# step with the programs: versions, names, every option a program's --help lists.
source "$(dirname "${BASH_SOURCE[0]}")/PackageTestLib.sh"

make_scratch
pkg=$LANYX_SOURCE_DIR/packaging
bin=$LANYX_BUILD_DIR/bin

note "desktop entries"
for entry in "$pkg"/desktop/*.desktop; do
    if ! out=$(desktop-file-validate "$entry" 2>&1); then
        fail "$(basename "$entry"): $out"
    elif [ -n "$out" ]; then
        fail "$(basename "$entry") draws remarks: $out"
    fi
done
main=$pkg/desktop/lanyx.desktop
check "lanyx.desktop starts '$(desktop_value "$main" Exec)'" test "$(desktop_value "$main" Exec)" = lanyx
icon=$(desktop_value "$main" Icon)
check "lanyx.desktop names icon '$icon', which is not drawn" test -f "$pkg/icons/$icon.svg"

handler=$pkg/desktop/lanyx-yomi.desktop
exec_line=$(desktop_value "$handler" Exec)
check "the link handler runs '$exec_line'" test "$exec_line" = "lanyx-yomi open %u"
types=$(desktop_value "$handler" MimeType)
check "the link handler does not take corvane: links" grep -q 'x-scheme-handler/corvane;' <<<"$types"

note "file types, read back through the shared MIME database and GIO"
mime=$scratch/mime
mkdir -p "$mime/mime/packages"
cp "$pkg/desktop/lanyx-mime.xml" "$mime/mime/packages/lanyx.xml"
if ! out=$(XDG_DATA_DIRS="$mime" update-mime-database "$mime/mime" 2>&1); then
    fail "update-mime-database: $out"
elif [ -n "$out" ]; then
    fail "update-mime-database remarks: $out"
fi
for row in lxe:application/x-moodix-package lxf:application/x-moodix-file lxtk:application/x-skinnor-package; do
    ext=${row%%:*} type=${row#*:}
    printf '\x01\x02\x03\x04binary' >"$scratch/sample.$ext"
    seen=$(XDG_DATA_HOME="$scratch/none" XDG_DATA_DIRS="$mime" gio info -a standard::content-type "$scratch/sample.$ext" |
        sed -n 's/.*standard::content-type: //p')
    check ".$ext reads as '$seen', not $type" test "$seen" = "$type"
    check "the link handler does not open $type" grep -q "$type;" <<<"$types"
done
for type in ${types//;/ }; do
    [[ $type == x-scheme-handler/* ]] && continue
    grep -q "type=\"$type\"" "$pkg/desktop/lanyx-mime.xml" || fail "the link handler opens $type, which no file type defines"
done

note "AppStream data"
meta=$pkg/desktop/com.corvane.lanyx.metainfo.xml
out=$(appstreamcli validate --no-net --strict "$meta" 2>&1) || fail "appstreamcli: $out"
launchable=$(xmllint --xpath 'string(/component/launchable[@type="desktop-id"])' "$meta")
check "AppStream launches '$launchable', which is not ours" test -f "$pkg/desktop/$launchable"
stock=$(xmllint --xpath 'string(/component/icon[@type="stock"])' "$meta")
check "AppStream icon '$stock' is not the desktop entry's '$icon'" test "$stock" = "$icon"
release=$(xmllint --xpath 'string(/component/releases/release[1]/@version)' "$meta")
check "AppStream's newest release is '$release', the project is $LANYX_VERSION" test "$release" = "$LANYX_VERSION"

note "Debian changelog"
changelog=$(dpkg-parsechangelog -l "$pkg/debian/changelog" -S Version 2>&1)
check "the changelog's newest entry is '$changelog', the project is $LANYX_VERSION" test "$changelog" = "$LANYX_VERSION"

note "man pages"
for page in "$pkg"/man/*.1; do
    name=$(basename "$page" .1)
    out=$(mandoc -T lint -W warning "$page" 2>&1)
    [ $? -eq 0 ] && [ -z "$out" ] || fail "$name.1: $out"
    named=$(man_page_name "$page")
    check "$name.1 is the man page of '$named'" test "$named" = "$name"
    grep -q "^\.TH .* \"Lanyx $LANYX_VERSION\"" "$page" || fail "$name.1 is not marked Lanyx $LANYX_VERSION"
    if rel=$(built_path "$name"); then
        # Some print their usage and end with the status for bad arguments: the text is what counts.
        help=$("$bin/$rel" --help 2>&1)
        [ -n "$help" ] || fail "$name --help prints nothing"
        text=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null)
        for option in $(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
            grep -qF -- "$option" <<<"$text" || fail "$name --help lists $option, its man page does not"
        done
    fi
done
for program in lanyx lanyx-agent lanyx-config lanyx-marketplace lanyx-yomi; do
    if built "$program" && [ ! -f "$pkg/man/$program.1" ]; then
        fail "$program has no man page"
    fi
done

finish
