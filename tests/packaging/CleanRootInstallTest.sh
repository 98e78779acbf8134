#!/usr/bin/env bash
# The package in a clean Debian 12 root bootstrapped from the archive this machine uses:
# apt installs it with nothing but its Depends, the programs run there, `apt-get remove` leaves
# the user's and the administrator's settings, and `purge` takes away exactly what the
# package put down. Needs root (chroot, a /proc mount) and the archive; prints its timings.
source "$(dirname "${BASH_SOURCE[0]}")/PackageTestLib.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: a clean root needs root (chroot and mounts)"
    exit 77
fi
command -v mmdebstrap >/dev/null || { echo "FAIL: mmdebstrap is not installed (scripts/deps/package.list)" >&2; exit 1; }
deb=$LANYX_BUILD_DIR/package-test/lanyx_${LANYX_VERSION}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $deb (the PackageDebian test builds it)" >&2; exit 1; }

# Downloaded archives are kept between runs: only the first run fetches everything.
cache=$LANYX_BUILD_DIR/package-cache
mkdir -p "$cache"
work=$(mktemp -d "$LANYX_BUILD_DIR/package-root.XXXXXX")
root=$work/root
cleanup_steps+=("rm -rf --one-file-system '$work'")
cleanup_steps+=("find '$root/var/cache/apt/archives' -maxdepth 1 -name '*.deb' -exec cp -u {} '$cache/' \\; 2>/dev/null")
cleanup_steps+=("mountpoint -q '$root/proc' && umount -l '$root/proc'")

sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -q '^[^#[:space:]]' "$file" && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || { echo "FAIL: no archive configured in /etc/apt" >&2; exit 1; }

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

# Files and links (not folders) under the root, leaving out what apt and dpkg keep for themselves.
snapshot() {
    (cd "$root" && find . -xdev ! -type d | sed 's|^\.||' |
        grep -vE '^/(proc|tmp|var/cache|var/log|var/lib/apt|var/lib/dpkg)/' | sort)
}

t0=$SECONDS
note "bootstrapping bookworm from ${sources[*]}"
# The root is thrown away after the test: dpkg need not sync every file it unpacks (the option
# stays in the root's dpkg configuration for the install below).
if ! mmdebstrap --variant=apt --mode=root --quiet --skip=cleanup/apt/cache --dpkgopt=force-unsafe-io \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
        --setup-hook="find '$cache' -maxdepth 1 -name '*.deb' -exec cp {} \"\$1/var/cache/apt/archives/\" \\;" \
        bookworm "$root" "${sources[@]}" >"$work/bootstrap.log" 2>&1; then
    tail -20 "$work/bootstrap.log" >&2
    echo "FAIL: mmdebstrap could not bootstrap bookworm" >&2
    exit 1
fi
t_bootstrap=$((SECONDS - t0))
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"

t1=$SECONDS
note "apt-get install ./$(basename "$deb") with its Depends only"
if ! in_root sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb")" \
        >"$work/install.log" 2>&1; then
    tail -30 "$work/install.log" >&2
    echo "FAIL: apt-get could not install the package" >&2
    exit 1
fi
t_install=$((SECONDS - t1))

t2=$SECONDS
note "the installed programs run"
version=$(in_root lanyx --version 2>&1)
check "lanyx --version in the clean root says '$version'" test "$(head -n 1 <<<"$version")" = "lanyx $LANYX_VERSION"
# Started without a wrapping shell, so that the pid is the marketplace's own.
chroot "$root" /usr/bin/lanyx-marketplace --http-port 0 --udp-port 0 --instances 2 >"$work/market.out" 2>"$work/market.err" &
market=$!
started_pids+=($market)
if ready=$(wait_for_line "$work/market.out" '^lanyx-marketplace ready ' 30); then
    port=$(sed -n 's/.* http=\([0-9]*\) .*/\1/p' <<<"$ready")
    in_root env LANYX_CGI_HOST="127.0.0.1:$port" lanyx-agent probe >"$work/probe.out" 2>&1 ||
        fail "lanyx-agent probe against the marketplace failed: $(cat "$work/probe.out")"
    if [ -f "$root/usr/share/lanyx/web/index.html" ]; then
        curl -fsS --max-time 10 "http://127.0.0.1:$port/index.html" >"$work/index.html" &&
            cmp -s "$work/index.html" "$root/usr/share/lanyx/web/index.html" ||
            fail "the marketplace in the clean root does not serve its installed pages"
    fi
else
    fail "no ready line from the marketplace in the clean root: $(cat "$work/market.err")"
fi
kill "$market" 2>/dev/null
wait "$market" 2>/dev/null

note "settings the package did not put down"
# The administrator's deployment settings, beside the program, and a user's own settings.
in_root lanyx-config --set setting log_client 2 >"$work/config.log" 2>&1 || fail "lanyx-config: $(cat "$work/config.log")"
mkdir -p "$root/home/agent/.config/lanyx"
printf 'ShowTips=1\n' >"$root/home/agent/.config/lanyx/HKEY_CURRENT_USER.hive"
kept=(/usr/lib/lanyx/Lanyx.dat /home/agent/.config/lanyx/HKEY_CURRENT_USER.hive)
sums_before=$(cd "$root" && sha256sum ".${kept[0]}" ".${kept[1]}" 2>&1)

cp "$root/usr/share/mime/packages/lanyx.xml" "$work/mime-types.xml"
mapfile -t owned < <(in_root dpkg-query -L lanyx | while read -r path; do
    [ -L "$root$path" ] || [ -f "$root$path" ] && echo "$path"; done | sort)
check "dpkg lists no files of lanyx" test ${#owned[@]} -gt 0
before=$(snapshot)

note "apt-get remove"
in_root apt-get remove -y -qq lanyx >"$work/remove.log" 2>&1 || fail "apt-get remove: $(tail -5 "$work/remove.log")"
for path in "${owned[@]}"; do
    [ -e "$root$path" ] || [ -L "$root$path" ] && fail "apt-get remove left $path"
done
sums_after=$(cd "$root" && sha256sum ".${kept[0]}" ".${kept[1]}" 2>&1)
check "apt-get remove touched the settings: $sums_after" test "$sums_after" = "$sums_before"

note "apt-get purge"
in_root apt-get purge -y -qq lanyx >"$work/purge.log" 2>&1 || fail "apt-get purge: $(tail -5 "$work/purge.log")"
status=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' lanyx 2>/dev/null)
check "after purge dpkg still knows lanyx as '$status'" test -z "$status" -o "$status" = "un "
sums_after=$(cd "$root" && sha256sum ".${kept[0]}" ".${kept[1]}" 2>&1)
check "apt-get purge touched the settings: $sums_after" test "$sums_after" = "$sums_before"
gone=$(comm -23 <(echo "$before") <(snapshot))
# Besides the package's files, only the caches the desktop's triggers derived from them may go:
# the MIME database's entries for our file types and icon theme caches.
derived=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\/usr\/share\/mime\/\1.xml/p' "$work/mime-types.xml")
unexpected=$(comm -23 <(echo "$gone") <(printf '%s\n' "${owned[@]}" $derived | sort) |
    grep -vE '^/usr/share/icons/[^/]+/icon-theme\.cache$')
check "remove and purge took away what lanyx did not put down: $unexpected" test -z "$unexpected"
t_checks=$((SECONDS - t2))

mkdir -p "$LANYX_BUILD_DIR/package-test"
echo "timing: bootstrap ${t_bootstrap}s, apt-get install ${t_install}s, runs and removal ${t_checks}s," \
    "total $((SECONDS - t0))s" | tee "$LANYX_BUILD_DIR/package-test/clean-root-timing.txt"
finish
