#!/usr/bin/env bash
# The layer checks catch what they are there for: the station's sources pass
# the include check, and a small project built with the station's CMake
# helpers fails to build on an include or a symbol of a layer it may not use.
#
# Usage: layer_checks_test.sh <source dir> <build dir> <CMake generator>
set -euo pipefail
root=$1
build=$2
generator=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "layer checks test: $*" >&2
  [ -f "$work/build.log" ] && cat "$work/build.log" >&2
  exit 1
}

"$root/cmake/check_layer_includes.sh" "$build/layer-checks/layers.map" "$root/src" \
  || fail "the station's own sources break the layering"

# base <- left, right <- top: left and right are side by side, neither may
# use the other.
tree=$work/tree
src=$tree/src
write() {
  mkdir -p "$(dirname "$src/$1")"
  printf '%s\n' "${@:2}" >"$src/$1"
}
mkdir -p "$src"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(layered LANGUAGES CXX)' \
  'set(CMAKE_POSITION_INDEPENDENT_CODE ON)' "include($root/cmake/Korvela.cmake)" 'add_subdirectory(src)' \
  >"$tree/CMakeLists.txt"
write CMakeLists.txt \
  'korvela_layer(korvela_base base)' \
  'korvela_layer(korvela_left left korvela_base)' \
  'korvela_layer(korvela_right right korvela_base)' \
  'korvela_layer(korvela_top top korvela_left korvela_right)' \
  'korvela_folder(korvela_top low)' \
  'korvela_folder(korvela_top high low)' \
  'korvela_layer_checks(${CMAKE_CURRENT_SOURCE_DIR})'
for layer in base left right top; do
  write $layer/$layer.h "int ${layer}Value();"
done
write base/base.cpp '#include "base/base.h"' 'int baseValue() { return 1; }'
write left/left.cpp '#include "left/left.h"' '#include "base/base.h"' 'int leftValue() { return baseValue() + 1; }'
write right/right.cpp '#include "right/right.h"' '#include "base/base.h"' 'int rightValue() { return baseValue() + 2; }'
write top/top.cpp '#include "top/top.h"' '#include "left/left.h"' '#include "right/right.h"' \
  'int topValue() { return leftValue() + rightValue(); }'
write top/low/low.h '#include "base/base.h"' 'inline int lowValue() { return baseValue(); }'
write top/high/high.h '#include "top/low/low.h"' 'inline int highValue() { return lowValue() + 1; }'

builds() { cmake --build "$tree/build" >"$work/build.log" 2>&1; }
expect_in_log() {
  grep -qF -- "$1" "$work/build.log" || fail "the build output does not say: $1"
}

cmake -S "$tree" -B "$tree/build" -G "$generator" >"$work/build.log" 2>&1 || fail "configuring the small project failed"
builds || fail "the small project with a sound layering does not build"

# Includes: up, sideways, and from a folder that is no layer; each is named.
write base/upward.cpp '#include "base/base.h"' '#include "top/top.h"'
write left/sideways.h '#include "right/right.h"'
write stray/loose.cpp '#include "base/base.h"'
builds && fail "the build passed an upward include"
expect_in_log "$src/base/upward.cpp:2: error: layer 'base' includes \"top/top.h\" of layer 'top'"
expect_in_log "$src/left/sideways.h:1: error: layer 'left' includes \"right/right.h\" of layer 'right'"
expect_in_log "$src/stray/loose.cpp:1: error: belongs to no layer"
rm -r "$src/base/upward.cpp" "$src/left/sideways.h" "$src/stray"

# Folders of a layer: a folder uses only the siblings it names; seen from
# another layer, a folder is its layer.
write top/low/upward.cpp '#include "top/high/high.h"'
write left/into_folder.cpp '#include "top/low/low.h"'
builds && fail "the build passed a folder including a sibling it does not name"
expect_in_log "$src/top/low/upward.cpp:1: error: layer 'top/low' includes \"top/high/high.h\" of layer 'top/high'"
expect_in_log "$src/left/into_folder.cpp:1: error: layer 'left' includes \"top/low/low.h\" of layer 'top'"
rm "$src/top/low/upward.cpp" "$src/left/into_folder.cpp"
builds || fail "the small project does not build again once the includes are gone"

# Symbols: a call into a layer beside or above, declared by hand so that no
# include gives it away, fails that layer's link check.
write left/sideways_call.cpp 'int rightValue();' 'int leftTwice() { return rightValue() * 2; }'
builds && fail "the build passed a call into a layer beside it"
expect_in_log "korvela_link_check_left"
expect_in_log "undefined reference to \`rightValue()'"
echo "layer checks: sound tree builds; upward and sideways includes (of layers and of folders) and calls fail the build"
