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
for spec in 16x16:16x16 32x32:32x32 48x48:48x48 64x64:64x64 128x128:128x128 128x128@2x:256x256 256x256:256x256; do
  name=${spec%%:*} want=${spec#*:}
  got=$(identify -format '%wx%h' "icons/$name.png")
  [ "$got" = "$want" ] && pass "icons/$name.png is $want" || fail "icons/$name.png is $got, not $want"
done

# The SVG drawing, rendered by librsvg as a desktop would, looks like the 256 px picture.
if rsvg-convert -w 256 -h 256 icons/scalable.svg -o "$tmp/svg.png" 2>"$tmp/svg.err"; then
  rmse=$(compare -metric RMSE icons/256x256.png "$tmp/svg.png" null: 2>&1 | sed -n 's/.*(\(.*\))/\1/p' || true)
  if awk -v e="$rmse" 'BEGIN { exit !(e != "" && e < 0.05) }'; then pass "icons/scalable.svg renders like icons/256x256.png (RMSE $rmse)"
  else fail "icons/scalable.svg renders unlike icons/256x256.png (RMSE ${rmse:-?})"; fi
else
  fail "rsvg-convert cannot render icons/scalable.svg: $(cat "$tmp/svg.err")"
fi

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

# The menu entry, which file managers offer for folders ("Open with") and hands one folder.
if out=$(desktop-file-validate data/tallowby.desktop 2>&1) && [ -z "$out" ]; then pass "desktop-file-validate accepts data/tallowby.desktop"
else fail "desktop-file-validate: $out"; fi
grep -qx 'Exec=tallowby %f' data/tallowby.desktop && pass "the entry runs tallowby %f" || fail "the entry's Exec is not 'tallowby %f'"
grep -qx 'MimeType=inode/directory;' data/tallowby.desktop && pass "the entry opens folders" || fail "the entry has no MimeType=inode/directory;"

# The software-centre metadata: valid, naming the entry and the version the changelog gives.
metainfo=data/com.tallowby.app.metainfo.xml
if out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1); then pass "appstreamcli validate accepts $metainfo"
else fail "appstreamcli validate: $out"; fi
grep -q '<launchable type="desktop-id">tallowby.desktop</launchable>' "$metainfo" && pass "$metainfo launches tallowby.desktop" \
  || fail "$metainfo does not name tallowby.desktop"
changelog_version=$(sed -n '1s/^tallowby (\([^)]*\)).*/\1/p' data/changelog)
grep -q "<release version=\"$changelog_version\"" "$metainfo" && pass "$metainfo lists release $changelog_version" \
  || fail "$metainfo has no release $changelog_version (the changelog's)"

# The licence: MIT for our own code, stated alike in LICENSE, the copyright file and the metadata.
grep -q '^MIT License$' LICENSE && grep -q '^Copyright (c) 2026 tallowby developers$' LICENSE && pass "LICENSE is MIT" || fail "LICENSE is not the MIT licence"
if awk '/^Files: \*$/ { own = 1; next } own && /^License:/ { print $2; exit }' data/copyright | grep -qx Expat; then
  pass "data/copyright gives our own files the MIT (Expat) licence"
else fail "data/copyright does not give Files: * the Expat licence"; fi
grep -q '<project_license>MIT</project_license>' "$metainfo" && pass "$metainfo says MIT" || fail "$metainfo does not say MIT"

# The manual page renders without a warning.
if out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z data/tallowby.1 2>&1 >/dev/null) && [ -z "$out" ]; then
  pass "the manual page renders cleanly"
else fail "the manual page: $out"; fi

if [ "$failures" -ne 0 ]; then echo "resources: $failures check(s) failed" >&2; exit 1; fi
echo "resources: all passed"
