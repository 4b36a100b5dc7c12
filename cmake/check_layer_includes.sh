#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, so an
# upward dependency shows at build time with the line that made it.
#
# Usage: check_layer_includes.sh <layer map> <source dir>
# The map has one layer a line: "<name> <path prefix> <layers it may use>...",
# prefixes relative to the source dir. A file belongs to the layer with the
# longest matching prefix; a file of no layer is an error too, so a new
# folder gets its place in the layering before it is used. A layer's folder
# ("ui/dialogs") may use what it names; from outside its layer it counts as
# the layer ("ui").
set -euo pipefail
map=$1
src=${2%/}

declare -A prefix_of usable
names=()
while read -r name prefix below; do
  [ -n "$name" ] || continue
  names+=("$name")
  prefix_of[$name]=$prefix
  usable[$name]=" $name $below "
done <"$map"

# Sets `layer` to the layer of a path relative to the source dir (empty: none).
layer_of() {
  layer=
  local best=0 name prefix
  for name in "${names[@]}"; do
    prefix=${prefix_of[$name]}
    if [[ $1 == "$prefix"* ]] && ((${#prefix} > best)); then
      layer=$name
      best=${#prefix}
    fi
  done
}

failures=0
report() {
  echo "$src/$1:$2: error: $3" >&2
  failures=$((failures + 1))
}

cd "$src"
while IFS= read -r file; do
  file=${file#./}
  layer_of "$file"
  [ -n "$layer" ] || report "$file" 1 "belongs to no layer (add its folder to the layers in src/CMakeLists.txt)"
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">]'
while IFS= read -r hit; do
  file=${hit%%:*}
  file=${file#./}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  [[ $text =~ $include_pattern ]] || continue
  header=${BASH_REMATCH[1]}
  # Project headers are named from the source dir, or from the including
  # file's folder; anything else is a system or generated header.
  if [ -f "$header" ]; then
    target=$header
  elif [[ $file == */* && -f ${file%/*}/$header ]]; then
    target=${file%/*}/$header
  else
    continue
  fi
  layer_of "$file"
  from=$layer
  layer_of "$target"
  to=$layer
  [[ $to == */* && ${from%%/*} != "${to%%/*}" ]] && to=${to%%/*}
  if [ -n "$from" ] && [ -n "$to" ] && [[ ${usable[$from]} != *" $to "* ]]; then
    report "$file" "$line" "layer '$from' includes \"$header\" of layer '$to', which is not below it"
  fi
done < <(grep -rnE --include='*.h' --include='*.cpp' "$include_pattern" . | sort -t: -k1,1 -k2,2n)

if ((failures > 0)); then
  echo "Layers and what each may use:" >&2
  for name in "${names[@]}"; do
    echo "  $name (${prefix_of[$name]}):${usable[$name]# $name}" >&2
  done
  exit 1
fi
