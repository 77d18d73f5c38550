#!/usr/bin/env bash
# The Debian package as a user gets it: it builds, lintian finds no error in it, its desktop
# entry and AppStream file validate, the desktop entry claims no file type, the program
# unpacked from it links no Qt and its window's module does, the program starts and shows its
# window (also as "Open with" starts it on two files),
# and the file managers' actions it carries for Dolphin and Nemo, run as those run them,
# compress and restore the chosen files and report a damaged one in one error box; and what
# `make package` installs to build it holds none of the suites' packages.
# Usage: package_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}
source "$(dirname "$0")/wait_until.sh"

# What `make package` installs is what building takes: none of the suites' own packages.
wanted=$(make -s -C "$source" -n deps-package | grep -o 'for p in [^;]*;' || true)
[ -n "$wanted" ] || fail "make -n deps-package names no packages"
for suite_only in lintian desktop-file-utils appstream xvfb xauth openbox xdotool gdb \
  dbus-daemon at-spi2-core python3-pyatspi libgtest-dev pigz strace; do
  if grep -qw -- "$suite_only" <<<"$wanted"; then
    fail "make package installs $suite_only, which only the suites use"
  fi
done

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
package=$(ls "$work"/out/zlibcompress_*.deb)
echo "package: $(basename "$package")"

lintian --fail-on error --allow-root "$package"
desktop-file-validate "$source/resources/zlibcompress.desktop"
appstreamcli validate --no-net "$build/io.github.zlibcompress.metainfo.xml"
if grep -q '^MimeType' "$source/resources/zlibcompress.desktop"; then
  echo "the desktop entry claims a file type" >&2
  exit 1
fi

dpkg-deb -x "$package" "$work/root"
program="$work/root/usr/bin/zlibcompress"
# The program links no Qt library; its window, with Qt, is the module in its private folder.
needed() { readelf --dynamic --wide "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
[ -n "$(needed "$program")" ] || fail "readelf finds no NEEDED entry in the program"
if needed "$program" | grep Qt; then fail "the program links Qt"; fi
module="$work/root/usr/lib/zlibcompress/modules/zlibcompress-window.so"
needed "$module" | grep -qx 'libQt6Widgets\.so\.6' || fail "no window module with Qt at $module"
dpkg-deb -f "$package" Depends | grep -q libqt6widgets6 ||
  fail "the package does not depend on Qt Widgets: $(dpkg-deb -f "$package" Depends)"
version=$("$program" --version)
[ "$version" = "zlibcompress $(dpkg-deb -f "$package" Version)" ] || {
  echo "--version says '$version'" >&2
  exit 1
}

# Offscreen, the program keeps running its window until it is stopped: once it has its
# platform and waits for events (every thread of it asleep), it is still there.
QT_QPA_PLATFORM=offscreen "$program" &
offscreen=$!
# A process's state follows the ") " that ends its name, which may hold blanks.
state_of() { sed 's/.*) //' "$1" 2>/dev/null | cut -d' ' -f1; }
# Whether the program has ended, or waits with the offscreen platform loaded.
offscreen_ended() { case $(state_of "/proc/$offscreen/stat") in "" | Z | X) return 0 ;; esac; return 1; }
ended_or_waiting() {
  offscreen_ended && return 0
  grep -q libqoffscreen "/proc/$offscreen/maps" 2>/dev/null || return 1
  for task in /proc/"$offscreen"/task/*/stat; do
    [ "$(state_of "$task")" = S ] || return 1
  done
}
wait_until "the unpacked program to wait in its window" ended_or_waiting
if offscreen_ended; then
  status=0
  wait "$offscreen" || status=$?
  fail "the unpacked program ended by itself with status $status"
fi
kill "$offscreen"
wait "$offscreen" || true
# --- The file managers' actions --------------------------------------------------------------
root=$work/root
actions=(kio/servicemenus/zlibcompress-compress.desktop
  kio/servicemenus/zlibcompress-uncompress.desktop
  nemo/actions/zlibcompress-compress.nemo_action
  nemo/actions/zlibcompress-uncompress.nemo_action)
for action in "${actions[@]}"; do
  [ -f "$root/usr/share/$action" ] || fail "the package has no /usr/share/$action"
done
# How Dolphin and Nemo read an action and start its command on the chosen files.
cat >"$work/actions.py" <<'PYTHON'
"""actions.py field FILE KEY             KEY of the action's group (else of [Desktop Entry])
actions.py arguments FILE NAME...    the arguments the action's command starts with on the
                                     files NAME..., each ended by a NUL"""
import configparser
import shlex
import sys


def groups(path):
    """The group that holds the action's command, then the file's main group."""
    entry = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    if entry.has_section("Nemo Action"):
        return entry["Nemo Action"], entry["Nemo Action"]
    top = entry["Desktop Entry"]
    if top.get("Type") != "Service":
        return top, top
    # A service menu's actions are the groups its Actions key names: ours have one each.
    names = [name for name in top.get("Actions", "").split(";") if name]
    if len(names) != 1:
        sys.exit(f"{path}: {len(names)} actions, not one")
    return entry[f"Desktop Action {names[0]}"], top


def field(path, key):
    action, top = groups(path)
    print(action.get(key, top.get(key, "")))


def arguments(path, names):
    action, _ = groups(path)
    # %F, and no other code for the files, hands all the chosen files to one run: with %f or
    # %U the file manager would start a run for each, or hand it URLs.
    codes = [code for code in ("%f", "%F", "%u", "%U") if code in action["Exec"]]
    if codes != ["%F"]:
        sys.exit(f"{path}: the command takes the files as {codes}, not as %F alone")
    if action.name == "Nemo Action":
        # Nemo writes the chosen paths where %F stands, each in the quotes Quote names and
        # separated by a blank, then splits the line as a shell does.
        quote = {"double": '"', "single": "'", "backtick": "`"}.get(action.get("Quote"), "")
        paths = action.get("Separator", " ").join(quote + name + quote for name in names)
        return shlex.split(action["Exec"].replace("%F", paths))
    # KIO (Dolphin, and "Open with" on a desktop entry) splits the line first; %F, an argument
    # of its own, then stands for every chosen file, one argument each.
    result = []
    for word in shlex.split(action["Exec"]):
        result.extend(names if word == "%F" else [word])
    return result


if sys.argv[1] == "field":
    field(sys.argv[2], sys.argv[3])
else:
    for argument in arguments(sys.argv[2], sys.argv[3:]):
        sys.stdout.write(argument + "\0")
PYTHON
field() { python3 "$work/actions.py" field "$root/usr/share/$1" "$2"; }
# Each action is named in the menu with the icon the package installs.
for action in "${actions[@]}"; do
  [ -n "$(field "$action" Name)" ] || fail "$action names no menu entry"
  icon=$(field "$action" Icon)$(field "$action" Icon-Name)
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "$action shows the icon '$icon', which the package does not install"
done
# Dolphin offers Uncompress on the type the system's MIME database gives .zip names.
zip_type=$(awk -F : '$3 == "*.zip" { print $2; exit }' /usr/share/mime/globs2)
[ "$(field "${actions[1]}" MimeType)" = "$zip_type;" ] ||
  fail "Dolphin's Uncompress is offered on '$(field "${actions[1]}" MimeType)', not on $zip_type"

# The rest needs a real X display: the window, and the face the file managers' actions start,
# which shows no window unless a progress dialog or an error box is due. The package's
# programs come first on PATH, where the actions' commands find them.
on_display() {
  export QT_QPA_PLATFORM=xcb PATH=$root/usr/bin:$PATH
  # Starts the command of the package's action $1 (its file under /usr/share) on the files
  # $2..., in the background: its process is $started.
  start_action() {
    local action=$1
    shift
    mapfile -d '' -t command < <(python3 "$work/actions.py" arguments "$root/usr/share/$action" "$@")
    [ "${#command[@]}" -gt 0 ] || fail "$action has no command"
    "${command[@]}" &
    started=$!
  }
  ended() { ! kill -0 "$started" 2>/dev/null; }
  visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
  # Runs the command of action $1 on the files $2... to its end, which it reaches without a
  # box (a box would wait for OK); its exit status is $status.
  run_action() {
    start_action "$@"
    ended_without_box() {
      ended || { [ -n "$(visible '^zlibcompress$')" ] && fail "$1 showed a box"; }
    }
    wait_until "$1 to end" ended_without_box "$1"
    status=0
    wait "$started" || status=$?
  }

  # The window appears under its caption, for the program alone and for the desktop entry's
  # command on two files, as "Open with" starts it on them.
  window_shown() {
    [ -n "$(visible '^Zlib Compress / Uncompress$')" ] ||
      { ended && fail "the program ended without a window"; }
  }
  "$program" &
  started=$!
  wait_until "the window" window_shown
  kill "$started"
  wait "$started" || true
  start_action applications/zlibcompress.desktop "$work/one.txt" "$work/two.txt"
  wait_until "the window on two files" window_shown
  kill "$started"
  wait "$started" || true

  # Each file manager's Compress, then its Uncompress on what that made, on files whose names
  # hold blanks: every .zip is the file's zlib stream, every file restored byte for byte.
  local manager folder name
  for manager in kio/servicemenus/zlibcompress-VERB.desktop nemo/actions/zlibcompress-VERB.nemo_action; do
    folder=$work/${manager%%/*}
    mkdir -p "$folder.originals"
    seq 1 30000 >"$folder.originals/report one.txt"
    head -c 100000 /dev/urandom >"$folder.originals/photo  two.raw"
    cp -r "$folder.originals" "$folder"
    local chosen=("$folder/report one.txt" "$folder/photo  two.raw")
    run_action "${manager/VERB/compress}" "${chosen[@]}"
    [ "$status" = 0 ] || fail "$manager's Compress ended with status $status"
    for name in "${chosen[@]}"; do
      python3 -c 'import sys, zlib
sys.exit(zlib.decompress(open(sys.argv[1] + ".zip", "rb").read()) != open(sys.argv[1], "rb").read())' \
        "$name" || fail "$manager's Compress did not write $name.zip"
      rm "$name"
    done
    run_action "${manager/VERB/uncompress}" "${chosen[@]/%/.zip}"
    [ "$status" = 0 ] || fail "$manager's Uncompress ended with status $status"
    for name in "${chosen[@]}"; do
      cmp -s "$folder.originals/${name##*/}" "$name" || fail "$manager's Uncompress did not restore $name"
    done
  done

  # A damaged .zip among good ones: the good one is restored, and one error box waits for OK
  # (Return, typed into it), after which the command ends with status 1.
  folder=$work/damaged
  mkdir "$folder"
  seq 1 20000 >"$work/good.txt"
  python3 -c 'import sys, zlib
data = zlib.compress(open(sys.argv[1], "rb").read())
open(sys.argv[2], "wb").write(data)
open(sys.argv[3], "wb").write(data[:len(data) // 2])' "$work/good.txt" "$folder/good one.txt.zip" \
    "$folder/cut one.txt.zip"
  start_action kio/servicemenus/zlibcompress-uncompress.desktop "$folder/cut one.txt.zip" \
    "$folder/good one.txt.zip"
  box_shown() { box=$(visible '^zlibcompress$') && [ -n "$box" ]; }
  wait_until "the error box titled zlibcompress" box_shown
  xdotool windowfocus --sync "$box" key Return
  wait_until "the command to end once the box is answered" ended
  status=0
  wait "$started" || status=$?
  [ "$status" = 1 ] || fail "Uncompress with a damaged file ended with status $status"
  cmp -s "$work/good.txt" "$folder/good one.txt" || fail "the good file was not restored"
  [ ! -e "$folder/cut one.txt" ] || fail "the damaged file was restored"
}
# The functions reach the shell on the display as a file.
declare -f fail wait_until on_display >"$work/on_display.sh"
export work root program
bash "$(dirname "$0")/../support/on_own_display.sh" \
  bash -euo pipefail -c 'source "$work/on_display.sh"; on_display'
echo "package: all checks passed"
