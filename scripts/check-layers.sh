#!/usr/bin/env bash
# Fails when an include points up the layers of the driver, the receiver or
# the tool, or when the driver includes anything but itself, platform/ and
# the freestanding headers. Each list below runs from the bottom layer up; a
# folder may include its own layer and the ones before it. Folders joined by
# "+" are one layer: they know each other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

declare -A rank
layers() {
    local tree=$1 i=0
    shift
    for layer in "$@"; do
        for folder in ${layer//+/ }; do rank["$tree/$folder"]=$i; done
        i=$((i + 1))
    done
}
layers driver support device+usb+stream frontend pbda+pbda/events+pbda/gpnv nodes vendor_control filter entry
layers receiver ts air chips content usb bridge unit
layers tools/dmbt report session graph stream scan media commands .

tree_of() {
    case $1 in
        driver/*) echo driver ;;
        receiver/*) echo receiver ;;
        tools/dmbt/*) echo tools/dmbt ;;
    esac
}

failed=0
while IFS= read -r file; do
    folder=$(dirname "$file")
    tree=$(tree_of "$file")
    key=$folder
    [ "$folder" = "$tree" ] && key="$tree/."
    from=${rank[$key]:-}
    if [ -z "$from" ]; then
        echo "check-layers: $folder is in no layer (scripts/check-layers.sh lists them)" >&2
        failed=1
        continue
    fi
    while IFS= read -r include; do
        if [ "$tree" = driver ]; then
            case $include in
                '<stdint.h>' | '<stddef.h>' | '<stdarg.h>' | '"platform/'*) continue ;;
                '"driver/'*) ;;
                *)
                    echo "$file: the driver includes only itself and platform/: $include" >&2
                    failed=1
                    continue
                    ;;
            esac
        fi
        path=${include#\"}
        path=${path%\"}
        case $path in "$tree"/*) ;; *) continue ;; esac
        target=$(dirname "$path")
        [ "$target" = "$tree" ] && target="$tree/."
        to=${rank[$target]:-}
        if [ -n "$to" ] && [ "$to" -gt "$from" ]; then
            echo "$file: includes $path, a layer above its own" >&2
            failed=1
        fi
    done < <(sed -n 's/^#include \([<"][^>"]*[>"]\).*/\1/p' "$file")
done < <(git ls-files 'driver/*.cpp' 'driver/*.h' 'receiver/*.cpp' 'receiver/*.h' \
    'tools/dmbt/*.cpp' 'tools/dmbt/*.h')

[ "$failed" -eq 0 ] || exit 1
echo "check-layers: every include of the driver, the receiver and the tool points down"
