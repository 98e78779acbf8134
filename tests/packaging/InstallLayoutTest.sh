#!/usr/bin/env bash
# What `cmake --install` lays out, run from where it was put: the program folder with its
# modules and links, libraries that resolve inside the installed tree only, the settings file
# found beside the program through a link, the marketplace with its pages.
source "$(dirname "${BASH_SOURCE[0]}")/PackageTestLib.sh"

make_scratch
root=$scratch/root
install_tree "$root"
usr=$root/usr
folder=$usr/lib/lanyx

note "programs of the program folder, each with a relative link in bin/"
for pair in ${LANYX_PROGRAMS:-}; do
    program=${pair%%=*}
    [ "$program" = lanyx-marketplace ] && continue
    rel=$(built_path "$program") || continue
    check "$program is not an executable in lib/lanyx/$rel" test -x "$folder/$rel" -a ! -L "$folder/$rel"
    [ "$program" = lanyx-reg ] && continue
    link=$(readlink "$usr/bin/$program")
    check "bin/$program links to '$link', not ../lib/lanyx/$rel" test "$link" = "../lib/lanyx/$rel"
done
built lanyx || fail "the build has no lanyx program: nothing to check the client's layout against"
check "lanyx-marketplace is not a program in bin/" test -x "$usr/bin/lanyx-marketplace" -a ! -L "$usr/bin/lanyx-marketplace"
if [[ " ${LANYX_MODULES:-} " == *" LanyxAPI "* ]]; then
    check "LanyxAPI.so is not beside lanyx" test -f "$folder/LanyxAPI.so"
fi
check "the web extension is not in lib/lanyx/web-extension" test -f "$folder/web-extension/liblanyx_platform_web_extension.so"

note "every ELF file resolves its libraries inside the installed tree, through \$ORIGIN only"
while IFS= read -r -d '' file; do
    head -c4 "$file" | grep -q $'^\x7fELF' || continue
    rel=${file#"$root"}
    runpaths=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
    for entry in ${runpaths//:/ }; do
        [[ $entry == '$ORIGIN'* ]] || fail "$rel searches libraries in $entry"
    done
    deps=$(env -u LD_LIBRARY_PATH ldd "$file" 2>&1)
    if grep -q 'not found' <<<"$deps"; then
        fail "$rel has unresolved libraries: $(grep 'not found' <<<"$deps" | tr -s '\t\n' '  ')"
    fi
    while read -r lib path; do
        [[ $path == "$folder/"* ]] || fail "$rel takes $lib from $path, outside the installed program folder"
    done < <(awk '/liblanyx_|LanyxAPI/ && $2 == "=>" && $3 != "not" { print $1, $3 }' <<<"$deps")
done < <(find "$usr" -type f -print0)

note "the installed client runs"
version=$("$usr/bin/lanyx" --version 2>&1)
check "lanyx --version says '$version'" test "$(head -n 1 <<<"$version")" = "lanyx $LANYX_VERSION"

note "the settings file is the one beside the program, also through the link in bin/"
if built lanyx-config; then
    ( unset LANYX_CONFIG_FILE; "$usr/bin/lanyx-config" --set setting log_client 3 ) >"$scratch/config.log" 2>&1 ||
        fail "lanyx-config --set failed: $(cat "$scratch/config.log")"
    check "lanyx-config through bin/ did not write lib/lanyx/Lanyx.dat" test -s "$folder/Lanyx.dat"
    value=$(unset LANYX_CONFIG_FILE; "$folder/lanyx-config" --get setting log_client 2>&1)
    check "lanyx-config in the program folder reads '$value' back, not 3" test "$value" = 3
fi

note "the installed marketplace starts and serves its pages"
"$usr/bin/lanyx-marketplace" --http-port 0 --udp-port 0 --instances 1 >"$scratch/market.out" 2>"$scratch/market.err" &
started_pids+=($!)
ready=$(wait_for_line "$scratch/market.out" '^lanyx-marketplace ready ' 20) ||
    fail "no ready line from the installed marketplace: $(cat "$scratch/market.err")"
port=$(sed -n 's/.* http=\([0-9]*\) .*/\1/p' <<<"$ready")
if [ -n "$port" ]; then
    list=$(curl -fsS --max-time 10 "http://127.0.0.1:$port/cgi-bin/member/getserverlist") ||
        fail "the installed marketplace serves no server list"
    grep -q '<' <<<"$list" || fail "the server list is not XML: $list"
    pages=$LANYX_SOURCE_DIR/tools/marketplace/web
    if [ -f "$pages/index.html" ]; then
        check "the installed pages differ from tools/marketplace/web" diff -r "$pages" "$usr/share/lanyx/web"
        curl -fsS --max-time 10 "http://127.0.0.1:$port/index.html" >"$scratch/index.html" ||
            fail "the installed marketplace does not serve index.html"
        check "the served index.html is not the installed one" cmp -s "$scratch/index.html" "$usr/share/lanyx/web/index.html"
    fi
fi

note "desktop files, icons and man pages"
check "no lanyx.desktop" test -f "$usr/share/applications/lanyx.desktop"
check "no AppStream data" test -f "$usr/share/metainfo/com.corvane.lanyx.metainfo.xml"
check "no file types" test -f "$usr/share/mime/packages/lanyx.xml"
if built lanyx-yomi; then
    check "no handler entry for corvane: links" test -f "$usr/share/applications/lanyx-yomi.desktop"
fi
for size in 16 22 24 32 48 64 128 256; do
    icon=$usr/share/icons/hicolor/${size}x${size}/apps/lanyx.png
    dims=$(file -b "$icon" 2>/dev/null)
    [[ $dims == *"PNG image data, $size x $size,"* ]] || fail "icon ${size}x${size}: $dims"
done
check "no scalable icon" test -f "$usr/share/icons/hicolor/scalable/apps/lanyx.svg"
for entry in "$usr"/bin/*; do
    name=$(basename "$entry")
    page=$usr/share/man/man1/$name.1.gz
    if [ ! -f "$page" ]; then
        fail "bin/$name has no man page"
        continue
    fi
    # Debian's form: no name and no time in the gzip header (bytes 4-7 are the time).
    check "$name.1.gz carries a time stamp" test "$(od -An -tx1 -j4 -N4 "$page" | tr -d ' ')" = 00000000
    named=$(man_page_name "$page")
    check "$name.1.gz is the man page of '$named'" test "$named" = "$name"
done
check "no copyright file" test -f "$usr/share/doc/lanyx/copyright"
check "no changelog" test -f "$usr/share/doc/lanyx/changelog.gz"

note "no file is writable by others, no directory either"
writable=$(find "$root" -perm -o+w ! -type l)
check "writable by others: $writable" test -z "$writable"

finish
