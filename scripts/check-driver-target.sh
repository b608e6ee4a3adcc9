#!/usr/bin/env bash
# Compiles every file of driver/ for the real platform's target (64-bit
# Windows, freestanding, no exceptions or RTTI, warnings as errors) against
# platform/, and fails when the objects need a symbol that neither the driver
# defines nor the platform exports with C linkage: what would not load as a
# kernel driver is caught here, long before it meets the real platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-driver-target}
clang=${CLANG:-clang++}
nm=${LLVM_NM:-llvm-nm}

rm -rf "$out"
mkdir -p "$out"

flags=(--target=x86_64-pc-windows-msvc -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
       -fno-threadsafe-statics -Wall -Wextra -Werror -I"$root")

cd "$root"
mapfile -t sources < <(find driver -name '*.cpp' | sort)
failed=0
for source in "${sources[@]}"; do
    object="$out/$(echo "${source%.cpp}" | tr / _).obj"
    if ! "$clang" "${flags[@]}" -c "$source" -o "$object"; then
        failed=1
    fi
done
[ "$failed" -eq 0 ] || { echo "driver target build: compile errors" >&2; exit 1; }

# What the platform exports: the functions declared with C linkage in platform/,
# and the C runtime routines the kernel exports that compilers call on their own.
exports="$out/platform-exports.txt"
awk '
    /^extern "C" \{/ { inside = 1; next }
    /^\}  \/\/ extern "C"/ { inside = 0; next }
    inside && !/^(typedef|#|\/\/| )/ {
        if (match($0, /[A-Za-z_][A-Za-z0-9_]*\(/)) print substr($0, RSTART, RLENGTH - 1)
    }
' platform/*.h >"$exports"
printf '%s\n' memcpy memmove memset memcmp __chkstk >>"$exports"
sort -u -o "$exports" "$exports"

"$nm" --defined-only --format=just-symbols "$out"/*.obj 2>/dev/null | sort -u >"$out/defined.txt"
"$nm" --undefined-only --format=just-symbols "$out"/*.obj 2>/dev/null | sort -u >"$out/undefined.txt"
comm -23 "$out/undefined.txt" "$out/defined.txt" | comm -23 - "$exports" >"$out/missing.txt"

if [ -s "$out/missing.txt" ]; then
    echo "driver target build: symbols neither the driver nor the platform provides:" >&2
    sed 's/^/  /' "$out/missing.txt" >&2
    exit 1
fi
echo "driver target build: ${#sources[@]} files compiled for x86_64-pc-windows-msvc; every symbol resolved"
