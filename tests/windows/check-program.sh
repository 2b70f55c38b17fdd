#!/usr/bin/env bash
# The real tallowby.exe and its installer under Wine, from outside as a user meets them:
# --version and --help, the start without a WebView2 runtime (message box, status 101), and a
# silent install, run and uninstall. Wine draws nothing here, so the message box is seen in
# Wine's relay trace of the MessageBoxW call. Usage: check-program.sh EXE INSTALLER
set -uo pipefail
exe=$1 installer=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

# Standard output is in text mode: lines end with CR LF.
out=$(wine "$exe" --version 2>/dev/null | tr -d '\r'); status=$?  # pipefail: the program's status
check "--version prints the version" [ "$out" = "tallowby 0.1.0" ]
check "--version ends with 0" [ "$status" -eq 0 ]
out=$(wine "$exe" --help 2>/dev/null | tr -d '\r'); status=$?  # pipefail: the program's status
check "--help prints the usage" grep -q "^Usage: tallowby.exe \[--watch\] \[FOLDER\]" <<<"$out"
check "--help ends with 0" [ "$status" -eq 0 ]
wine "$exe" --frobnicate >/dev/null 2>&1; status=$?
check "a bad option ends with 2" [ "$status" -eq 2 ]

# No runtime in this prefix: the message in both languages, then 101.
trace=$(mktemp) err=$(mktemp)
WINEDEBUG=-all,+relay wine "$exe" 2>"$trace" >/dev/null; status=$?
check "no runtime ends with 101" [ "$status" -eq 101 ]
grep -a -v "^[0-9a-f]*:\(Call\|Ret\)" "$trace" >"$err"
check "the message names the runtime in Chinese on standard error" grep -q "未找到 Microsoft Edge WebView2 运行时" "$err"
check "the message names the runtime in English on standard error" grep -q "WebView2 Runtime is not installed" "$err"
check "the message box is shown" grep -a -q 'Call user32.MessageBoxW(00000000,[0-9a-f]* L"\\672a\\627e\\5230 Microsoft Edge WebView2 \\8fd0\\884c\\65f6' "$trace"
rm -f "$trace" "$err"

# The installer, silently, per user.
wine "$installer" /S; status=$?
wineserver -w
check "the installer ends with 0" [ "$status" -eq 0 ]
users=("$WINEPREFIX"/drive_c/users/*/)
home=""
for u in "${users[@]}"; do [ -d "$u/AppData/Local/Programs/tallowby" ] && home=$u; done
if [ -z "$home" ]; then
  fail "the program is installed under %LOCALAPPDATA%\\Programs\\tallowby"
else
  dir="$home/AppData/Local/Programs/tallowby"
  for f in tallowby.exe WebView2Loader.dll uninstall.exe; do check "$f is installed" [ -f "$dir/$f" ]; done
  link="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/tallowby.lnk"
  check "the Start-menu entry exists" [ -f "$link" ]
  out=$(wine "$dir/tallowby.exe" --version 2>/dev/null | tr -d '\r')
  check "the installed program runs" [ "$out" = "tallowby 0.1.0" ]
  check "the uninstaller is registered" wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tallowby' /v UninstallString >/dev/null 2>&1
  wine "$dir/uninstall.exe" /S
  wineserver -w  # the uninstaller runs on from a copy of itself
  check "the uninstaller removes the folder" [ ! -e "$dir" ]
  check "the uninstaller removes the Start-menu entry" [ ! -e "$link" ]
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tallowby' >/dev/null 2>&1
  check "the uninstaller removes its registry key" [ $? -ne 0 ]
fi
[ "$failures" -eq 0 ] && echo "program and installer: all checks passed"
exit $((failures > 0))
