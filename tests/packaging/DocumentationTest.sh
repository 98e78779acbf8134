#!/usr/bin/env bash
# The documentation agrees with the programs: the environment variables that lanyx reads are the
# ones its --help, its man page, the run-time reference and the user guide list; the examples
# the documentation gives work as written.
source "$(dirname "${BASH_SOURCE[0]}")/PackageTestLib.sh"

src=$LANYX_SOURCE_DIR
bin=$LANYX_BUILD_DIR/bin
reference=$src/docs/running.md
guide=$src/docs/user-guide.md

# Sorted, one a line, for comparison.
names() { grep -oE 'LANYX_[A-Z_]+' | sort -u; }

note "environment variables"
read_by_code=$(grep -rhoE '(getenv|FromEnv)\("LANYX_[A-Z_]+"' "$src"/client "$src"/common "$src"/platform "$src"/api "$src"/com |
    names)
[ -n "$read_by_code" ] || fail "found no LANYX_ variable read by the code"
from_help=$("$bin/lanyx" --help | sed -n '/^Environment:/,/^$/p' | awk '{ print $1 }' | names)
from_man=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH [^E]/p' "$src/packaging/man/lanyx.1" | grep '^\.B LANYX_' | names)
from_reference=$(sed -n '/^## Environment/,/^## /p' "$reference" 2>/dev/null | grep '^| `LANYX_' | cut -d'|' -f2 | names)
from_guide=$(names <"$guide")
for list in help man reference guide; do
    var=from_$list
    if [ "${!var}" != "$read_by_code" ]; then
        fail "the $list lists $(echo ${!var}); lanyx reads $(echo $read_by_code)"
    fi
done

note "examples"
# The dissector's and decoder's example datagram decodes as a packet.
example=$(grep -hoE 'lanyx-agent decode [0-9A-Fa-f: ]{40,}' "$src/README.md" "$src"/docs/*.md | head -n 1)
if [ -z "$example" ]; then
    fail "no complete datagram in a decode example"
else
    read -ra words <<<"${example#lanyx-agent }"
    out=$("$bin/lanyx-agent" "${words[@]}" 2>&1)
    check "the documented '$example' does not decode: $out" test $? -eq 0
fi
# Every documented probe goes to the port the marketplace listens on by default.
while read -r port; do
    check "a documented probe uses port $port; the marketplace listens on 18080" test "$port" = 18080
done < <(grep -hoE -- '--cgi-host 127\.0\.0\.1:[0-9]+ probe' "$src/README.md" "$src"/docs/*.md | grep -oE ':[0-9]+' | tr -d :)
# The ready line, as the man page shows it, carries the token that control calls need.
check "man lanyx-marketplace shows a ready line without token=" \
    grep -q 'lanyx-marketplace ready http=.*token=' <(LC_ALL=C MANWIDTH=200 man -l "$src/packaging/man/lanyx-marketplace.1" 2>/dev/null)
# Links between the documents lead somewhere.
for doc in "$src/README.md" "$src"/docs/*.md; do
    while read -r target; do
        path=${target%%#*}
        [ -n "$path" ] || continue
        check "$(basename "$doc") links to $path, which does not exist" test -e "$(dirname "$doc")/$path"
    done < <(grep -oE '\]\([^)[:space:]]+\)' "$doc" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:')
done

finish
