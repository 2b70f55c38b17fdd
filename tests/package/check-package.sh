#!/usr/bin/env bash
# Checks a built Debian package from outside: its fields and files, its desktop entry, icons
# manual page and metadata, the extracted program starting under Xvfb with its window "tallowby",
# failing with status 101 where there is no display, and lintian without errors.
# Usage: tests/package/check-package.sh path/to/tallowby_<version>_amd64.deb
set -euo pipefail
deb=${1:?usage: check-package.sh path/to/tallowby_VERSION_amd64.deb}
[ -f "$deb" ] || { echo "FAIL: no package at $deb" >&2; exit 1; }
deb=$(realpath "$deb")
cd "$(dirname "$0")/../.."

tmp=$(mktemp -d)
app_pid='' xvfb_pid=''
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
expect() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

version=$(sed -n 's/^project(tallowby VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expect "the file is named tallowby_${version}_amd64.deb" [ "$(basename "$deb")" = "tallowby_${version}_amd64.deb" ]

# ---- control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
expect "Package is tallowby" [ "$(field Package)" = tallowby ]
expect "Version is $version" [ "$(field Version)" = "$version" ]
expect "Architecture is amd64" [ "$(field Architecture)" = amd64 ]
# Computed from the binary by dpkg-shlibdeps: versioned entries for the libraries it links.
depends=$(field Depends)
for lib in 'libc6 (>= ' 'libstdc++6 (>= ' 'libgtk-3-0 (>= ' 'libwebkit2gtk-4.1-0 (>= ' 'libsdl2-mixer-2.0-0 (>= ' 'libbrotli1 (>= '; do
  expect "Depends has ${lib%% *} with a version" grep -qF "$lib" <<<"$depends"
done
# Without a font that has Chinese the window's every label is drawn as boxes.
expect "Depends has the Chinese font fonts-wqy-microhei" grep -qE '(^|, )fonts-wqy-microhei(,|$)' <<<"$depends"

# ---- contents ----
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$listing" | sort)
want=$(sort <<'LIST'
-rwxr-xr-x root/root ./usr/bin/tallowby
-rw-r--r-- root/root ./usr/share/applications/tallowby.desktop
-rw-r--r-- root/root ./usr/share/doc/tallowby/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tallowby/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/tallowby.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128@2/apps/tallowby.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/16x16/apps/tallowby.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/tallowby.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/tallowby.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/tallowby.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/64x64/apps/tallowby.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/tallowby.svg
-rw-r--r-- root/root ./usr/share/man/man1/tallowby.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/com.tallowby.app.metainfo.xml
LIST
)
if [ "$files" = "$want" ]; then pass "dpkg-deb -c lists exactly the expected files, owned by root"
else fail "the package's files differ from the expected list:"; diff <(echo "$want") <(echo "$files") >&2 || true; fi
expect "every folder is owned by root and 0755" \
  test -z "$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"$listing")"

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"

# ---- desktop entry, icons, manual page ----
if out=$(desktop-file-validate "$share/applications/tallowby.desktop" 2>&1) && [ -z "$out" ]; then
  pass "desktop-file-validate accepts the installed entry"
else fail "desktop-file-validate: $out"; fi
entry() { sed -n "s/^$1=//p" "$share/applications/tallowby.desktop"; }
expect "the entry runs a program the package installs" [ -x "$root/usr/bin/$(entry Exec | cut -d' ' -f1)" ]
expect "the entry's icon is tallowby" [ "$(entry Icon)" = tallowby ]
expect "the entry takes one folder (Exec=tallowby %f)" [ "$(entry Exec)" = "tallowby %f" ]
expect "the entry is offered for folders" [ "$(entry MimeType)" = "inode/directory;" ]
if out=$(appstreamcli validate --no-net --pedantic "$share/metainfo/com.tallowby.app.metainfo.xml" 2>&1); then
  pass "appstreamcli validate accepts the installed metainfo"
else fail "appstreamcli validate: $out"; fi
for spec in 16x16:16x16 32x32:32x32 48x48:48x48 64x64:64x64 128x128:128x128 128x128@2:256x256 256x256:256x256; do
  folder=${spec%%:*} size=${spec#*:}
  icon="$share/icons/hicolor/$folder/apps/tallowby.png"
  if [ -f "$icon" ] && [ "$(identify -format '%wx%h' "$icon")" = "$size" ]; then pass "hicolor/$folder icon is a $size PNG"
  else fail "hicolor/$folder icon is missing or not $size"; fi
done
man_text=$(MANWIDTH=200 man -E UTF-8 -l "$share/man/man1/tallowby.1.gz" 2>/dev/null | col -b)
for want in "tallowby - watch a folder" "EXIT STATUS" "101" '$XDG_DATA_HOME/com.tallowby.app/' '$XDG_CACHE_HOME/com.tallowby.app/' \
            "Filter" "导出" "清空" "Ctrl+O" "Ctrl+F" "Esc" "Ctrl+Q" "window-main.ini" "提示音" "忽略规则"; do
  expect "the manual page mentions $want" grep -qF -- "$want" <<<"$man_text"
done
expect "the copyright file names the bundled page libraries" grep -q "solid-js" "$share/doc/tallowby/copyright"
# Every page library it names is one the page still uses, so is bundled.
for named in $(sed -n 's|^Files: page/node_modules/\([^ ]*\)/\*.*|\1|p' "$share/doc/tallowby/copyright"); do
  expect "the copyright file's $named is a package the page builds with" \
    node -e 'const p = require("./page/package.json"); process.exit({ ...p.dependencies, ...p.devDependencies }[process.argv[1]] ? 0 : 1)' "$named"
done

# ---- the extracted program ----
missing=$(ldd "$root/usr/bin/tallowby" | grep 'not found' || true)
expect "every library the program needs is found" [ -z "$missing" ]

home="$tmp/home"
mkdir -p "$home"/{data,cache,config,runtime}
chmod 700 "$home/runtime"
app_env=(XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
         XDG_RUNTIME_DIR="$home/runtime" SDL_AUDIODRIVER=dummy MESA_SHADER_CACHE_DISABLE=true)

# No display: the documented start-up failure.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "${app_env[@]}" timeout 30 "$root/usr/bin/tallowby" >/dev/null 2>"$tmp/nodisplay.err" || status=$?
expect "without a display the program ends with status 101 (got $status)" [ "$status" -eq 101 ]
expect "and says why on standard error" grep -qi "display" "$tmp/nodisplay.err"

# A private X server; it writes its display number once it listens.
mkfifo "$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/displayfd" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
display=''
read -r -t 30 display <"$tmp/displayfd" || true
if [ -z "$display" ]; then
  fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
else
  env "${app_env[@]}" DISPLAY=":$display" "$root/usr/bin/tallowby" >"$tmp/app.out" 2>"$tmp/app.err" &
  app_pid=$!
  if window=$(DISPLAY=":$display" timeout 60 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^tallowby$' 2>&1); then
    pass "the extracted program opens its window \"tallowby\""
    title=$(DISPLAY=":$display" xdotool getwindowname "${window%%$'\n'*}")
    expect "the window's title is exactly \"tallowby\" (got \"$title\")" [ "$title" = tallowby ]
    expect "the web view keeps its data under \$XDG_DATA_HOME/com.tallowby.app" [ -d "$home/data/com.tallowby.app" ]
  else
    fail "no window \"tallowby\" within 60 s; program's stderr: $(cat "$tmp/app.err")"
  fi
  expect "the program still runs once its window is up" kill -0 "$app_pid"
fi

# ---- lintian ----
if out=$(lintian --fail-on error "$deb" 2>&1); then
  pass "lintian reports no errors"
else fail "lintian: $out"; fi
grep -v 'running with root privileges' <<<"$out" | sed 's/^/  lintian: /' || true

if [ "$failures" -ne 0 ]; then echo "package: $failures check(s) failed" >&2; exit 1; fi
echo "package: all passed"
