#!/usr/bin/env bash
# Checks the program's resources without building it: the icons are what scripts/make-icons
# draws today, the Windows icon holds the four frames in the formats Windows expects, the
# resource script compiles and carries the project's version, and the desktop entry is valid.
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

version=$(sed -n 's/^project(tallowby VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "FAIL: no project version in CMakeLists.txt" >&2; exit 1; }

# The committed icons are the script's output, byte for byte.
scripts/make-icons "$tmp/icons" >/dev/null
for f in "$tmp"/icons/*; do
  name=$(basename "$f")
  if cmp -s "$f" "icons/$name"; then pass "icons/$name is what make-icons draws"
  else fail "icons/$name differs from what scripts/make-icons draws (run it and commit)"; fi
done

# Each PNG has the size its name says.
for spec in 16x16:16x16 32x32:32x32 128x128:128x128 128x128@2x:256x256 256x256:256x256; do
  name=${spec%%:*} want=${spec#*:}
  got=$(identify -format '%wx%h' "icons/$name.png")
  [ "$got" = "$want" ] && pass "icons/$name.png is $want" || fail "icons/$name.png is $got, not $want"
done

# The .ico: 16, 32 and 128 px as 32-bit bitmaps with alpha, 256 px as PNG.
if out=$(python3 - icons/icon.ico <<'PY' 2>&1
import struct, sys
data = open(sys.argv[1], "rb").read()
reserved, kind, count = struct.unpack_from("<HHH", data, 0)
assert (reserved, kind) == (0, 1), f"not an icon file (header {reserved}, {kind})"
frames = []
for i in range(count):
    w, h, _, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    w, h = w or 256, h or 256
    blob = data[offset:offset + size]
    assert len(blob) == size, f"frame {w}x{h} runs past the end of the file"
    if blob.startswith(b"\x89PNG\r\n\x1a\n"):
        pw, ph = struct.unpack_from(">II", blob, 16)
        assert (pw, ph) == (w, h), f"PNG frame is {pw}x{ph}, directory says {w}x{h}"
        frames.append((w, "png"))
    else:
        hsize, bw, bh, _, bbits = struct.unpack_from("<IiiHH", blob, 0)
        assert hsize == 40 and bw == w and bh == 2 * h, f"bad bitmap header for {w}x{h}"
        assert bpp == 32 and bbits == 32, f"{w}x{h} bitmap has {bbits} bits per pixel"
        frames.append((w, "bmp32"))
want = [(16, "bmp32"), (32, "bmp32"), (128, "bmp32"), (256, "png")]
assert sorted(frames) == want, f"frames {sorted(frames)}, want {want}"
PY
); then pass "icons/icon.ico holds 16/32/128 px 32-bit bitmaps and a 256 px PNG"
else fail "icons/icon.ico: $out"; fi

# The resource script names the project's version and compiles for Windows.
rc=resources/windows/tallowby.rc
commas="${version//./,},0"
for want in "FILEVERSION $commas" "PRODUCTVERSION $commas" "\"FileVersion\", \"$version\"" \
            "\"ProductVersion\", \"$version\"" '"ProductName", "tallowby"' '"FileDescription", "tallowby"'; do
  grep -qF "$want" "$rc" && pass "$rc has $want" || fail "$rc lacks $want"
done
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' resources/windows/tallowby.manifest \
  && pass "the manifest asks for common controls 6.0" || fail "the manifest does not ask for common controls 6.0"
if command -v x86_64-w64-mingw32-windres >/dev/null; then
  # Compiled from elsewhere, so the icon and manifest paths must hold relative to the script.
  if listing=$(cd "$tmp" && x86_64-w64-mingw32-windres -O rc "$OLDPWD/$rc" 2>&1); then
    for want in "RT_GROUP_ICON" "VERSIONINFO" "RT_MANIFEST"; do
      grep -q "$want" <<<"$listing" && pass "windres compiles $rc with $want" || fail "windres output lacks $want"
    done
    icons=$(grep -c "RT_ICON \*/" <<<"$listing" || true)
    [ "$icons" -eq 4 ] && pass "the compiled icon has 4 images" || fail "the compiled icon has $icons images, not 4"
  else
    fail "windres cannot compile $rc: $listing"
  fi
else
  echo "skip: x86_64-w64-mingw32-windres is not installed"
fi

# The menu entry.
if out=$(desktop-file-validate data/tallowby.desktop 2>&1) && [ -z "$out" ]; then pass "desktop-file-validate accepts data/tallowby.desktop"
else fail "desktop-file-validate: $out"; fi

# The manual page renders without a warning.
if out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z data/tallowby.1 2>&1 >/dev/null) && [ -z "$out" ]; then
  pass "the manual page renders cleanly"
else fail "the manual page: $out"; fi

if [ "$failures" -ne 0 ]; then echo "resources: $failures check(s) failed" >&2; exit 1; fi
echo "resources: all passed"
