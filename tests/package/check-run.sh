#!/usr/bin/env bash
# Checks scripts/run as a user meets it, after scripts/package has built the release program:
# it builds only the program (no tests, benchmarks or documents), and a run with nothing
# changed rebuilds neither the page nor the program. (The release build itself is warning-free:
# scripts/test builds it with warnings as errors.)
set -euo pipefail
cd "$(dirname "$0")/../.."
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

[ -f build/release/build.ninja ] || { echo "FAIL: no release build; run scripts/package first" >&2; exit 1; }

# Everything the program needs, from nothing: no test, benchmark or document step among it.
commands=$(ninja -C build/release -t commands tallowby)
extra=$(grep -E '(^|[ /])(bench|tests)/|gzip|CMakeFiles/tallowby_docs' <<<"$commands" || true)
if [ -z "$extra" ]; then pass "building tallowby builds no tests, benchmarks or documents"
else fail "building tallowby also runs: $(head -3 <<<"$extra")"; fi

run() { env -u DISPLAY -u WAYLAND_DISPLAY scripts/run 2>&1; }
# The first run here brings the build up to date; the second must find nothing to do.
status=0
first=$(run) || status=$?
[ "$status" -eq 1 ] && grep -q "no display to open its window on" <<<"$first" \
  && pass "without a display scripts/run builds and says why it starts nothing" \
  || fail "scripts/run without a display: status $status: $(tail -3 <<<"$first")"
if grep -q 'warning:' <<<"$first"; then fail "scripts/run printed warnings: $(grep -m3 'warning:' <<<"$first")"; else pass "scripts/run printed no warnings"; fi

stamps() { stat -c '%n %Y' build/release/tallowby page/dist/index.html page/dist/assets/*; }
before=$(stamps)
second=$(run) || true
if grep -q "ninja: no work to do." <<<"$second"; then pass "a second run with nothing changed builds nothing"
else fail "a second run built again: $(grep -E '^\[[0-9]+/' <<<"$second" | head -3)"; fi
[ "$before" = "$(stamps)" ] && pass "a second run leaves the page and the program untouched" \
  || fail "a second run rewrote the page or the program"
if grep -qE "vite|building for production" <<<"$second"; then fail "a second run built the page again"; else pass "a second run did not build the page"; fi

if [ "$failures" -ne 0 ]; then echo "run: $failures check(s) failed" >&2; exit 1; fi
echo "run: all passed"
