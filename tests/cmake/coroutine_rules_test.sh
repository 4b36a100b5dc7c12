#!/usr/bin/env bash
# The coroutine-rules check reports exactly the shapes GCC 12 miscompiles:
# every marked line of the sample that breaks them, nothing of the shapes the
# station writes, and nothing in the station's own sources.
#
# Usage: coroutine_rules_test.sh <source dir>
set -uo pipefail
root=$1
check=$root/cmake/check_coroutine_rules.py
samples=$root/tests/fixtures/coroutine_rules
status=0

fail() {
  echo "coroutine rules test: $*" >&2
  status=1
}

expected=$(grep -n '// breaks: ' "$samples/breaks.cpp" | sed -E 's/^([0-9]+):.*breaks: ([a-z-]+).*/\1 \2/')
found=$("$check" "$samples/breaks.cpp" 2>&1 >/dev/null | sed -E 's/^[^:]+:([0-9]+): error: ([a-z-]+):.*/\1 \2/')
"$check" "$samples/breaks.cpp" >/dev/null 2>&1 && fail "breaks.cpp passed the check"
# A break spread over lines is reported where its co_await stands.
expected=$(echo "$expected" | sed -E 's/^12 argument$/13 argument/')
[ "$found" = "$expected" ] || fail "$(printf 'expected:\n%s\nfound:\n%s' "$expected" "$found")"

"$check" "$samples/allowed.cpp" || fail "allowed.cpp was reported"
"$check" "$root/src" "$root/tools" "$root/tests/support" || fail "the station's own sources break a rule"
exit $status
