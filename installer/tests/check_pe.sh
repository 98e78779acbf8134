#!/usr/bin/env bash
# Static checks of one build's DLLs: machine type, exported names (plain, as cdecl exports
# are), that no export pops its own arguments ("ret $n": the caller cleans up), and that the
# imports are system DLLs only.
#   check_pe.sh ARCH PLUGIN_DIR HOST_DIR
set -uo pipefail
arch="$1" dir="$2" hostdir="$3"
objdump="$arch-w64-mingw32-objdump"
# A cdecl function's COFF symbol on i686 is the name with a leading underscore (stdcall would
# add "@bytes"); x86_64 has one convention and plain names.
case "$arch" in
    i686) format="pei-i386" symbol_prefix="_" ;;
    x86_64) format="pei-x86-64" symbol_prefix="" ;;
esac
system_dlls="kernel32.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll shell32.dll ole32.dll advapi32.dll msvcrt.dll"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sources="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

check() {
    local file="$1" exports="$2" folder="$3"
    # A plug-in whose sources are not in this tree is not built here.
    if [ ! -d "$sources/$folder" ]; then
        echo "skip $file: no $folder sources"
        return
    fi
    [ -f "$file" ] || { fail "$file is missing"; return; }
    "$objdump" -f "$file" | grep -q "file format $format" || fail "$file is not $format"
    local table
    table="$("$objdump" -p "$file")"
    local names
    names="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" | grep -E '^\s+\[\s*[0-9]+\] ' | awk '{print $NF}' | LC_ALL=C sort | tr '\n' ' ')"
    [ "$names" == "$exports " ] || fail "$file exports '$names', expected '$exports '"
    local dll
    for dll in $(grep 'DLL Name:' <<<"$table" | awk '{print tolower($3)}'); do
        [[ " $system_dlls " == *" $dll "* ]] || fail "$file imports $dll"
    done
    local name
    for name in $exports; do
        local body
        body="$("$objdump" -d --no-show-raw-insn --disassemble="$symbol_prefix$name" "$file" | sed -n "/<$symbol_prefix$name>:/,/^$/p")"
        [ -n "$body" ] || { fail "$file: no code for $name"; continue; }
        grep -qE '\s(ret[lq]?\s*|jmp\s.*)$' <<<"$body" || fail "$file: $name neither returns nor tail-calls"
        ! grep -qE '\sret[lq]?\s+\$' <<<"$body" || fail "$file: $name pops its arguments (not cdecl)"
    done
    echo "ok $file: $exports"
}

check "$dir/Ploven.dll" "GetCopyParam ShowDialog ShowDialogEx" Ploven
check "$dir/Tessik.dll" "IsUserSelected ReadLocalEnviroment SaveLocalEnviroment ShowDialog" Tessik
check "$dir/Welcome/Quillet.dll" "WelcomeLink" Quillet
check "$dir/Finish/Quillet.dll" "FinishLink" Quillet
check "$dir/Varnel.dll" "DialogIsProcessRunning DialogUSBInstall" Varnel
check "$dir/Ostrel.dll" "deldialog dialog" Ostrel
[ -f "$hostdir/InstallerHost.exe" ] && "$objdump" -f "$hostdir/InstallerHost.exe" | grep -q "file format $format" \
    || fail "installer host is missing or not $format"
[ "$failures" -eq 0 ] || exit 1
