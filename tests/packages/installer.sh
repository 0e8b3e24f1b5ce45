#!/bin/sh
# The Windows installer under Wine, in a Wine prefix of its own:
#   - bad cases first: no write access to the target folder (its parent, or
#     the folder itself, mounted read-only): the install fails with the
#     installer's message and a non-zero status and leaves nothing behind;
#   - a silent install: the files, the Start-menu shortcut (target and
#     AppUserModelID), the Uninstall key and its values, the runtime notice
#     with the address of the program's own dialog;
#   - the installed program reaches the missing-runtime dialog, exactly as
#     the built one does (tests/windows/missing_runtime.sh);
#   - newer versions installed over it replace the program, files that a
#     version brought and the next one does not have included;
#   - a silent uninstall removes the program, the shortcut and the key and
#     keeps the window-state file and the profile folder; running the
#     uninstaller a second time changes nothing.
#
#   installer.sh <run.sh> <Wine prefix> <Kelbrano-Setup.exe> <build folder of the Windows build>
#
# Needs root (the read-only mounts), an X display (the dialog) and makensis
# (the newer versions are made from the same files).
set -u
run=$1 prefix=$2 setup=$3 build=$4
here=$(cd "$(dirname "$0")" && pwd)
stage=$build/packaging/stage/bin
settings=$build/packaging/installer-settings.nsh
probe=$build/tests/packages/package_probe.exe
dialog_probe=$build/tests/windows/dialog_probe.exe
identifier=$(sed -n 's/^ *!define IDENTIFIER "\(.*\)"$/\1/p' "$settings")
version=$(sed -n 's/^ *!define VERSION "\(.*\)"$/\1/p' "$settings")
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$identifier"

export KELBRANO_WINE_X11=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
w() { "$run" --prefix "$prefix" "$@"; }
# A Windows path as a path of this machine.
unix() { w winepath -u "$1" 2>/dev/null | tr -d '\r'; }
reg_value() {  # reg_value <name>: the value's data, or nothing
  w reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# Runs a program and waits for it and for every process it started.
wait_run() { w "$probe" wait "$@"; }

# A fresh prefix every run: the tests install and remove.
rm -rf "$prefix-x11" "$prefix-x11.lock"
localappdata=$(w cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
appdata=$(w cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
programs=$(unix "$localappdata\\Programs")
instdir_win="$localappdata\\Programs\\Kelbrano"
instdir=$(unix "$instdir_win")
startmenu=$(unix "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")
shortcut="$startmenu/Kelbrano.lnk"
[ -n "$programs" ] && [ -n "$instdir" ] && [ -n "$startmenu" ] || { echo "FAIL: the prefix's folders" >&2; exit 1; }

# ---- bad cases: no write access to the target folder ----------------------
# Root may write anywhere: what takes write access away is a read-only
# mount, in a mount namespace of the installer's own. Wine's server opens
# and creates the files, so a server of its own runs in there too.
stop_server() { WINEPREFIX="$prefix-x11" wineserver -k >/dev/null 2>&1; WINEPREFIX="$prefix-x11" wineserver -w >/dev/null 2>&1; }
read_only_install() {  # read_only_install <folder>: the installer with <folder> read-only
  stop_server
  unshare --mount --propagation private sh -c '
    mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" || exit 99
    shift; "$@"; status=$?
    WINEPREFIX="$WINE_PREFIX" wineserver -k >/dev/null 2>&1; WINEPREFIX="$WINE_PREFIX" wineserver -w >/dev/null 2>&1
    exit $status' sh "$1" "$run" --prefix "$prefix" "$setup" /S
}
export WINE_PREFIX="$prefix-x11"
for case in parent target; do
  mkdir -p "$programs"
  folder=$programs
  if [ "$case" = target ]; then mkdir -p "$instdir"; folder=$instdir; fi
  read_only_install "$folder" >"$work/out" 2>"$work/err"
  status=$?
  tr -d '\r' <"$work/err" >"$work/err.txt"
  if [ "$status" -eq 99 ]; then
    fail "read-only $case folder: could not mount it read-only"
  elif [ "$status" -eq 0 ]; then
    fail "read-only $case folder: the install ended with status 0"
  elif ! grep -qF "Kelbrano could not be installed: the folder $instdir_win cannot be written to." "$work/err.txt"; then
    fail "read-only $case folder: not the installer's message: $(cat "$work/err.txt")"
  elif [ -n "$(find "$programs" -mindepth 1 ! -path "$instdir")" ] || [ -n "$(ls -A "$instdir" 2>/dev/null)" ] ||
       [ -e "$shortcut" ] || w reg query "$key" >/dev/null 2>&1; then
    fail "read-only $case folder: the failed install left something behind"
  else
    ok "read-only $case folder: status $status, the installer's message, nothing left behind"
  fi
  rm -rf "$instdir"
done

# ---- install --------------------------------------------------------------
w "$setup" /S >"$work/out" 2>"$work/err"
status=$?
tr -d '\r' <"$work/err" >"$work/err.txt"
[ "$status" -eq 0 ] || fail "the silent install ended with status $status: $(cat "$work/err.txt")"

# The files: what `cmake --install` put in place, and the uninstaller.
expected=$( (cd "$stage" && find . -type f; echo ./uninstall.exe) | sort)
installed=$( (cd "$instdir" 2>/dev/null && find . -type f) | sort)
[ "$installed" = "$expected" ] || fail "installed files: $(echo $installed), expected $(echo $expected)"
for f in $(cd "$stage" && find . -type f); do
  cmp -s "$stage/$f" "$instdir/$f" || fail "$f is not the built one"
done

# The shortcut: its target, and its AppUserModelID where this system keeps
# one at all (a scratch shortcut with an id set directly tells).
w "$probe" shortcut "$(w winepath -w "$shortcut" 2>/dev/null | tr -d '\r')" 2>&1 | tr -d '\r' >"$work/shortcut"
grep -qxF "target $instdir_win\\kelbrano.exe" "$work/shortcut" || fail "shortcut: $(cat "$work/shortcut")"
cp "$shortcut" "$work/scratch.lnk"
scratch=$(w winepath -w "$work/scratch.lnk" 2>/dev/null | tr -d '\r')
w "$probe" set-appid "$scratch" "kelbrano.scratch" >/dev/null 2>&1
if w "$probe" shortcut "$scratch" 2>&1 | tr -d '\r' | grep -qxF "appid kelbrano.scratch"; then
  grep -qxF "appid $identifier" "$work/shortcut" || fail "shortcut AppUserModelID: $(cat "$work/shortcut")"
  ok "shortcut: target and AppUserModelID $identifier"
else
  ok "shortcut: target (this Wine keeps no AppUserModelID in shortcuts: not checked)"
fi

# The Uninstall key.
check_value() {  # check_value <name> <expected data>
  got=$(reg_value "$1")
  [ "$got" = "$2" ] || fail "Uninstall key: $1 is \"$got\", expected \"$2\""
}
check_value DisplayName Kelbrano
check_value DisplayVersion "$version"
check_value Publisher Kelbrano
check_value DisplayIcon "$instdir_win\\kelbrano.exe,0"
check_value InstallLocation "$instdir_win"
check_value UninstallString "\"$instdir_win\\uninstall.exe\""
check_value QuietUninstallString "\"$instdir_win\\uninstall.exe\" /S"
# The size in KiB, give or take a rounding for each file.
size=$(( $(reg_value EstimatedSize) ))
find "$instdir" -type f -printf '%s\n' >"$work/sizes"
files=$(wc -l <"$work/sizes")
kib=$(awk '{ b += $1 } END { print int(b / 1024) }' "$work/sizes")
[ "$size" -gt 0 ] && [ $((size - kib)) -le "$files" ] && [ $((kib - size)) -le "$files" ] ||
  fail "Uninstall key: EstimatedSize $size KiB, the files hold $kib KiB"

# Wine has no WebView2 runtime: the install said where to get it, with the
# address that the installed program's own dialog links to, and went on.
"$run" --prefix "$prefix" "$instdir/kelbrano.exe" >/dev/null 2>&1 &
app=$!
dialog=$(timeout 120 xdotool search --sync --name '^Error$' 2>/dev/null | head -n1)
w "$dialog_probe" "$identifier" 2>&1 | tr -d '\r' >"$work/probe"
address=$(sed -n 's/^control SysLink .*<a href="\([^"]*\)">.*/\1/p' "$work/probe")
# OK (past the link) closes the dialog and the program ends.
if [ -n "$dialog" ]; then
  for k in Tab Tab Return; do xdotool key --window "$dialog" $k >/dev/null 2>&1; done
fi
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill "$app" 2>/dev/null
wait "$app"
[ -n "$address" ] || fail "the installed program's dialog has no link: $(cat "$work/probe")"
grep -qxF "Kelbrano needs the Microsoft WebView2 Runtime, which is not installed on this computer. Download it from $address" \
  "$work/err.txt" || fail "no runtime notice with $address: $(cat "$work/err.txt")"
[ "$failures" -eq 0 ] && ok "silent install: files, Uninstall key, runtime notice ($address)"

# ---- the installed program --------------------------------------------------
# On a display of its own: under Wine a second missing-runtime dialog on the
# same X display is not seen.
if "$here/../../tools/with-display.sh" sh "$here/../windows/missing_runtime.sh" "$run" "$prefix" "$instdir/kelbrano.exe" "$dialog_probe" "$identifier" \
     >"$work/dialog" 2>&1; then
  ok "the installed program: the missing-runtime dialog, as the built one"
else
  fail "the installed program: $(cat "$work/dialog")"
fi

# ---- newer versions over it ------------------------------------------------
# 98.0.0 changes the program and brings a file of its own; 99.0.0 has the
# files of the build again: installed over 98.0.0 it must leave nothing of
# it behind.
make_installer() {  # make_installer <version> <stage>
  cmake -DSTAGE="$2" -DOUT="$work/$1.nsh" -P "$here/../../packaging/windows/file-list.cmake" &&
    makensis -V1 -DSETTINGS="$settings" -DVERSION="$1" -DSTAGE="$2" -DFILES="$work/$1.nsh" \
      -DOUTFILE="$work/Kelbrano-Setup-$1.exe" "$here/../../packaging/windows/installer.nsi" >/dev/null ||
    fail "could not make the $1 installer"
}
cp -r "$stage" "$work/98"
printf 'newer' >>"$work/98/kelbrano.exe"
printf 'data' >"$work/98/only-in-98.dat"
make_installer 98.0.0 "$work/98"
make_installer 99.0.0 "$stage"
w "$work/Kelbrano-Setup-98.0.0.exe" /S >/dev/null 2>&1 || fail "the 98.0.0 install failed"
if cmp -s "$work/98/kelbrano.exe" "$instdir/kelbrano.exe" && [ -f "$instdir/only-in-98.dat" ] &&
   [ "$(reg_value DisplayVersion)" = 98.0.0 ]; then
  ok "a newer version replaces the program"
else
  fail "98.0.0 did not replace the program"
fi
w "$work/Kelbrano-Setup-99.0.0.exe" /S >/dev/null 2>&1 || fail "the 99.0.0 install failed"
installed=$( (cd "$instdir" 2>/dev/null && find . -type f) | sort)
if [ "$installed" = "$expected" ] && cmp -s "$stage/kelbrano.exe" "$instdir/kelbrano.exe" &&
   [ "$(reg_value DisplayVersion)" = 99.0.0 ] && [ "$(find "$startmenu" -name '*.lnk' | wc -l)" -eq 1 ]; then
  ok "and the next one leaves nothing of it behind"
else
  fail "99.0.0 over 98.0.0: $(echo $installed)"
fi

# ---- uninstall --------------------------------------------------------------
state=$(unix "$appdata\\$identifier\\.window-state.json")
profile=$(unix "$localappdata\\$identifier")
mkdir -p "$(dirname "$state")" "$profile/EBWebView"
printf '{}' >"$state"
printf 'cookie' >"$profile/EBWebView/Cookies"
cp "$instdir/uninstall.exe" "$work/uninstall-again.exe"
quiet=$(reg_value QuietUninstallString)
wait_run "$instdir_win\\uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller ($quiet) failed"
gone() {
  [ ! -e "$instdir" ] && [ ! -e "$shortcut" ] && ! w reg query "$key" >/dev/null 2>&1
}
kept() {
  [ "$(cat "$state" 2>/dev/null)" = '{}' ] && [ "$(cat "$profile/EBWebView/Cookies" 2>/dev/null)" = cookie ]
}
if gone && kept; then
  ok "silent uninstall: program, shortcut and key gone; window-state file and profile kept"
else
  fail "silent uninstall: $(ls -A "$instdir" 2>&1; ls "$shortcut" 2>&1)"
fi

# The same uninstaller once more, in the folder it came from.
wait_run "$(w winepath -w "$work/uninstall-again.exe" 2>/dev/null | tr -d '\r')" /S "_?=$instdir_win" >/dev/null 2>&1
status=$?
if [ "$status" -eq 0 ] && gone && kept; then
  ok "uninstaller run twice: status 0, nothing else removed"
else
  fail "uninstaller run twice: status $status"
fi

[ "$failures" -eq 0 ] || { echo "installer: $failures failures" >&2; exit 1; }
echo "installer: $(basename "$setup"), $(stat -c %s "$setup") bytes"
