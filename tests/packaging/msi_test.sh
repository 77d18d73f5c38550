#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine on the X display the Windows suites run
# on: the package's tables; a quiet install (the program and its licence, the Start menu and
# "Send to" shortcuts, the "Open with" and "Apps & features" entries, Explorer's two verbs,
# the console companion); the installed program started from its Start menu shortcut, and from
# "Send to" with a file that keys typed on the display then compress and with three .zip files
# they then restore; the uncompress verb's command line run on 20 files at once, as Explorer
# runs it; a rebuild of the same version and a newer package replacing it, and an older one
# refused; a quiet removal that leaves the prefix as it found it. A Wine prefix of its own,
# made fresh each run, keeps the other Windows suites undisturbed.
# Usage: msi_test.sh BUILD_FOLDER VERSION (BUILD_FOLDER/msi holds what the package was built from)
set -euo pipefail
build=$1
version=$2
msi=$build/zlibcompress-$version-x64.msi
stage=$build/msi
check="python3 $(dirname "$0")/msi_check.py"
work=$(mktemp -d)

export WINEPREFIX=$build/wineprefix-msi WINEDEBUG=-all
# No menu entries or file types written into the Linux desktop for the shortcuts and keys the
# package makes; no Mono or Gecko installer asked for while the prefix is made.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
# The prefix (some 700 MB) is kept only after a failure, to be looked into.
cleanup() {
  local status=$?
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
  if [ "$status" = 0 ]; then rm -rf "$WINEPREFIX"; fi
}
trap cleanup EXIT

fail() {
  echo "msi: $*" >&2
  exit 1
}
source "$(dirname "$0")/wait_until.sh"
# The data of value $2 of registry key $1 (the default value when $2 is empty); status 1 when
# the key or value is missing.
reg_value() {
  local arguments=(/ve) label='(Default)'
  if [ -n "$2" ]; then arguments=(/v "$2") label=$2; fi
  wine reg query "$1" "${arguments[@]}" 2>/dev/null | tr -d '\r' |
    awk -F '    ' -v name="$label" '$2 == name { print $4; found = 1 } END { exit !found }'
}
reg_exists() { wine reg query "$1" >/dev/null 2>&1; }
expect_value() {
  local actual
  actual=$(reg_value "$1" "$2") || fail "no value '$2' in $1"
  [ "$actual" = "$3" ] || fail "$1 '$2' is '$actual', not '$3'"
}
property() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
msiexec() { wine msiexec "$@" /qn >/dev/null 2>&1; }
# The "Apps & features" key of product $1: per user under HKEY_CURRENT_USER on Windows; Wine
# keeps every product's under HKEY_LOCAL_MACHINE.
uninstall_key() {
  local hive
  for hive in HKCU HKLM; do
    local key="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"
    if reg_exists "$key"; then
      echo "$key"
      return 0
    fi
  done
  return 1
}
# Every registered product named like ours, one product code a line.
products_named_ours() {
  local hive key
  for hive in HKCU HKLM; do
    wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" 2>/dev/null |
      tr -d '\r' | grep -F "\\Uninstall\\" | while read -r key; do
      if [ "$(reg_value "$key" DisplayName)" = "Zlib Compress / Uncompress" ]; then
        echo "${key##*\\}"
      fi
    done
  done
}
# The prefix's files, the user's registry, and the machine's where Windows Installer and the
# shell keep what packages register (the rest of it is Wine's own hardware and network state).
registry_parts=('HKCU\Software' 'HKLM\Software\Microsoft\Windows\CurrentVersion'
  'HKLM\Software\Classes')
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find . | sort) >"$work/$1.files"
  local part
  for part in "${!registry_parts[@]}"; do
    wine reg export "${registry_parts[$part]}" "$(winepath -w "$work/$1.reg$part")" /y \
      >/dev/null 2>&1 || fail "reg export of ${registry_parts[$part]} failed with status $?"
  done
}

# --- The package's tables ---------------------------------------------------------------------
[ "$(property "$msi" ProductVersion)" = "$version" ] || fail "the package is not version $version"
product=$(property "$msi" ProductCode)
[ -n "$product" ] || fail "the package has no product code"
# For one user, needing no administrator: the summary's "no privileges" bit, no ALLUSERS.
words=$(msiinfo suminfo "$msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
((words & 8)) || fail "the package asks for elevated privileges (word count $words)"
[ -z "$(property "$msi" ALLUSERS)" ] || fail "the package installs for all users"
msiinfo suminfo "$msi" | grep -qx 'Template: x64;1033' || fail "the package is not for x64"
# Every registry value it writes is the current user's, under the program's own key, its
# "Open with" entry or its two verbs' keys: no file type is claimed, and no value of a
# "shell" key itself makes a verb the default one.
compress_verb='HKCU\Software\Classes\*\shell\zlibcompress.compress'
uncompress_verb='HKCU\Software\Classes\SystemFileAssociations\.zip\shell\zlibcompress.uncompress'
# (The verbs' keys reach awk through its environment, which takes backslashes as they are.)
msiinfo export "$msi" Registry | tr -d '\r' | tail -n +4 |
  compress=${compress_verb#HKCU\\} uncompress=${uncompress_verb#HKCU\\} awk -F '\t' '
  function under(key, top) { return key == top || index(key, top "\\") == 1 }
  $2 != 1 || ($3 != "Software\\zlibcompress" &&
              !under($3, "Software\\Classes\\Applications\\zlibcompress.exe") &&
              !under($3, ENVIRON["compress"]) && !under($3, ENVIRON["uncompress"])) {
    print "msi: registry value outside the program'"'"'s keys: " $0 > "/dev/stderr"; bad = 1 }
  END { exit bad }'
echo "msi: package tables checked"

# --- A fresh prefix and its state before the install -------------------------------------------
rm -rf "$WINEPREFIX"
# Each step says what failed: a Wine start that fails here would otherwise end the test without
# a word (set -e).
wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed with status $?"
folder() { winepath -u "$(wine cmd /c echo "%$1%" | tr -d '\r')"; }
local_appdata=$(folder LOCALAPPDATA) || fail "Wine did not say %LOCALAPPDATA% (status $?)"
appdata=$(folder APPDATA) || fail "Wine did not say %APPDATA% (status $?)"
documents=$(wine cmd /c echo "%USERPROFILE%\\Documents" | tr -d '\r') ||
  fail "Wine did not say %USERPROFILE% (status $?)"
installed=$local_appdata/Programs/zlibcompress
installed_win="$(winepath -w "$installed")"
start_menu_link="$appdata/Microsoft/Windows/Start Menu/Programs/Zlib Compress - Uncompress.lnk"
send_to_link="$appdata/Microsoft/Windows/SendTo/Zlib Compress - Uncompress.lnk"
open_with='HKCU\Software\Classes\Applications\zlibcompress.exe'
snapshot before

# --- Quiet install ----------------------------------------------------------------------------
msiexec /i "$(winepath -w "$msi")" || fail "the quiet install failed"
cmp -s "$stage/zlibcompress.exe" "$installed/zlibcompress.exe" || fail "the program is not installed"
cmp -s "$stage/LICENSE.txt" "$installed/LICENSE.txt" || fail "the licence is not installed"
cmp -s "$stage/zlibcompress-cli.exe" "$installed/zlibcompress-cli.exe" ||
  fail "the console companion is not installed"
[ "$(wine "$installed/zlibcompress-cli.exe" --version | tr -d '\r')" = "zlibcompress $version" ] ||
  fail "the installed console companion does not answer --version"
[ -f "$start_menu_link" ] || fail "no Start menu shortcut"
[ -f "$send_to_link" ] || fail "no Send to shortcut"
for link in "$start_menu_link" "$send_to_link"; do
  icon=$($check lnk icon "$link") || fail "$link names no icon"
  cmp -s "$stage/zlibcompress.ico" "$(winepath -u "$icon")" || fail "$link shows another icon"
  workdir=$($check lnk workdir "$link") || fail "$link names no working folder"
  [ "${workdir%\\}" = "$documents" ] || fail "$link starts in $workdir, not in Documents"
done
expect_value "$open_with" FriendlyAppName "Zlib Compress / Uncompress"
expect_value "$open_with\\shell\\open\\command" "" "\"$installed_win\\zlibcompress.exe\" \"%1\""
# Explorer's verbs: the menu's text, the program's icon beside it, one copy started per chosen
# file however many are chosen, and the command line that copy gets.
for verb in "$compress_verb|Compress with zlibcompress|--compress" \
  "$uncompress_verb|Uncompress with zlibcompress|--uncompress"; do
  IFS='|' read -r key text option <<<"$verb"
  expect_value "$key" "" "$text"
  expect_value "$key" Icon "$installed_win\\zlibcompress.exe"
  expect_value "$key" MultiSelectModel Player
  expect_value "$key\\command" "" "\"$installed_win\\zlibcompress.exe\" --gui $option \"%1\""
done
arp=$(uninstall_key "$product") || fail "no Apps & features entry"
expect_value "$arp" DisplayName "Zlib Compress / Uncompress"
expect_value "$arp" DisplayVersion "$version"
expect_value "$arp" Publisher "The zlibcompress developers"
expect_value "$arp" InstallLocation "$installed_win\\"
expect_value "$arp" NoModify 0x1
expect_value "$arp" UninstallString "MsiExec.exe /X$product"
# Windows shows the product's icon from DisplayIcon; Wine keeps it with the product's
# registration.
icon=$(reg_value "$arp" DisplayIcon ||
  reg_value "HKCU\\Software\\Microsoft\\Installer\\Products\\$($check packed "$product")" \
    ProductIcon) || fail "Apps & features shows no icon"
cmp -s "$stage/zlibcompress.ico" "$(winepath -u "${icon%,*}")" || fail "Apps & features shows another icon"
echo "msi: installed"

# --- The installed program, from its shortcuts ------------------------------------------------
title='^Zlib Compress / Uncompress$'
window_shown() { window=$(xdotool search --onlyvisible --name "$title" | head -1) && [ -n "$window" ]; }
box_shown() { box=$(xdotool search --onlyvisible --name '^zlibcompress$' | head -1) && [ -n "$box" ]; }
box_gone() { ! xdotool search --onlyvisible --name '^zlibcompress$' >/dev/null; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
# Clicks the window's background (above its first label), which gives it the keyboard, then
# presses the keys.
type_into() {
  xdotool mousemove --window "$1" 3 3 click 1
  shift
  xdotool key --delay 100 "$@"
}
# The window on the display belongs to the program in the install folder, started with $1.
expect_program() {
  wait_until "the program's window" window_shown
  pid=$(xdotool getwindowpid "$window")
  local command_line
  command_line=$(tr '\0' '\n' <"/proc/$pid/cmdline" | grep . | paste -sd '|')
  [ "$command_line" = "$installed_win\\zlibcompress.exe$1" ] ||
    fail "the window belongs to '$command_line'"
}
close_program() {
  type_into "$window" alt+F4
  wait_until "the program to end" ended
}

wine start /unix "$start_menu_link"
expect_program ""
close_program
echo "msi: started from the Start menu"

# "Send to" hands over the file; Tab, Tab, Space presses Compress.
mkdir "$work/data"
seq 1 50000 >"$work/data/report.txt"
report_win=$(winepath -w "$work/data/report.txt")
wine start /unix "$send_to_link" "$report_win"
expect_program "|$report_win"
type_into "$window" Tab Tab space
wait_until "the success box" box_shown
python3 -c 'import sys, zlib
sys.exit(zlib.decompress(open(sys.argv[1] + ".zip", "rb").read()) != open(sys.argv[1], "rb").read())' \
  "$work/data/report.txt" || fail "Send to did not compress the file it was given"
type_into "$box" Return
wait_until "the box to close" box_gone
close_program
echo "msi: Send to compressed a file"

# --- What the probe sees, and files to restore ------------------------------------------------
# The probe of the real-input suites reports the windows on the display with their controls'
# texts, which xdotool cannot read.
probe=$build/tests/realinput/realinput_probe.exe
[ -f "$probe" ] || fail "no probe at $probe"
seen() { echo snapshot | wine "$probe" 2>/dev/null | tr -d '\r'; }
# One line per message box: its title, a tab, its text without its line breaks.
boxes_seen() { seen | $check boxes; }
box_listed() { boxes=$(boxes_seen) && [ -n "$boxes" ]; }
# Folder $1 gets N (=$2) files named "part NN.txt" with contents of their own, and each one's
# zlib stream beside it as "part NN.txt.zip"; the originals are kept in $1.originals, the
# folder keeps the .zip files alone. Those numbered in $3... are damaged: a cut and a changed
# byte, each a failure zlib reports too.
make_zips() {
  python3 - "$@" <<'PYTHON'
import os, sys, zlib
folder, count, damaged = sys.argv[1], int(sys.argv[2]), set(map(int, sys.argv[3:]))
os.makedirs(folder + ".originals")
os.makedirs(folder)
for n in range(1, count + 1):
    name = f"part {n:02}.txt"
    data = b"".join(b"%d: line %d of part %d\n" % (n * i, i, n) for i in range(200 * n))
    open(os.path.join(folder + ".originals", name), "wb").write(data)
    stream = zlib.compress(data)
    if n in damaged:
        stream = stream[:len(stream) // 2] if n % 2 else stream[:40] + b"\xff" + stream[41:]
        try:
            zlib.decompress(stream)
            sys.exit(f"damaging {name} left it a good stream")
        except zlib.error:
            pass
    open(os.path.join(folder, name + ".zip"), "wb").write(stream)
PYTHON
}
# Whether every file of $1.originals is restored in $1 byte for byte, except those numbered in
# $2... (the damaged ones), of which nothing is written.
restored() {
  local folder=$1 original name number
  shift
  for original in "$folder.originals"/*; do
    name=${original##*/}
    number=${name#part }
    number=$((10#${number%.txt}))
    if [[ " $* " == *" $number "* ]]; then
      [ ! -e "$folder/$name" ] || { echo "msi: $name was written from a damaged file" >&2; return 1; }
    else
      cmp -s "$original" "$folder/$name" || { echo "msi: $name is not restored" >&2; return 1; }
    fi
  done
}

# --- Explorer's uncompress verb on 20 files at once -------------------------------------------
# Explorer starts the verb's command line once per chosen file, all at once, with the file's
# name where %1 stands. Its arguments, split as Windows splits them, go to wine, which hands the
# program the same arguments. Each copy's exit status lands in a file of its own.
verb_command=$(reg_value "$uncompress_verb\\command" "")
run_verb() {
  local folder=$1 folder_win zip i=0
  rm -f "$work"/verb.*
  # The folder's Windows name asked of Wine once, and checked: a name that came back empty
  # would hand a copy an empty name, which fails as a file of no name.
  folder_win=$(winepath -w "$folder")
  [ -n "$folder_win" ] || fail "winepath gave no Windows name for $folder"
  for zip in "$folder"/*.zip; do
    i=$((i + 1))
    $check command "$verb_command" "$folder_win\\${zip##*/}" >"$work/verb.$i.arguments"
  done
  copies=$i
  for ((i = 1; i <= copies; i++)); do
    (
      mapfile -d '' -t arguments <"$work/verb.$i.arguments"
      status=0
      wine "${arguments[@]}" >/dev/null 2>&1 || status=$?
      echo "$status" >"$work/verb.$i.status"
    ) &
  done
}
copies_ended() { [ "$(cat "$work"/verb.*.status 2>/dev/null | wc -l)" = "$copies" ]; }
# Whether every copy has ended; a box shown meanwhile (which would hold its copy until OK) fails
# the test at once, with its text.
ended_without_box() { copies_ended || { box_listed && fail "a box on $1: $boxes"; }; }
statuses() { sort "$work"/verb.*.status | uniq -c | awk '{ print $2 "x" $1 }' | paste -sd ' '; }

# 20 good files: no box waits for anyone (a box would hold its copy until OK), every copy ends
# with status 0, every file is restored.
make_zips "$work/verbs-good" 20
run_verb "$work/verbs-good"
wait_until "every copy to end by itself" ended_without_box "20 good files"
[ "$(statuses)" = "0x20" ] || fail "the copies on 20 good files ended with statuses $(statuses)"
restored "$work/verbs-good" || fail "the verb did not restore all 20 files"

# 2 damaged among 20: the copies make one batch, whose one error box names both; once it is
# answered every copy ends, the one that ran the batch with status 1, the 19 that handed their
# files over with 0; the 18 good files are restored. A copy hands its file to a batch that is
# still gathering, which waits a quiet second for the next: on a loaded machine Wine's starts
# can spread past that, and the copies then make more than one batch, each with its own box
# where it holds a damaged file. So every box is answered as it comes; together they name each
# damaged file once, each says what its own batch holds, and each batch with a box ends with
# one status 1.
make_zips "$work/verbs" 20 7 14
run_verb "$work/verbs"
box_closed() { ! xdotool search --onlyvisible --name '^zlibcompress$' | grep -qx "$1"; }
answered=()
# One step of the wait: true once every copy has ended; else each box listed is noted, and the
# one on the display answered.
boxes_answered() {
  copies_ended && return 0
  box_listed || return 1
  local title text known
  while IFS=$'\t' read -r title text; do
    [ "$title" = zlibcompress ] || fail "an error box is titled '$title'"
    for known in "${answered[@]}"; do [ "$known" != "$text" ] || continue 2; done
    answered+=("$text")
  done <<<"$boxes"
  wait_until "the error box on the display" box_shown
  local shown=$box
  type_into "$shown" Return
  wait_until "the error box to close" box_closed "$shown"
  return 1
}
wait_until "every copy to end, each box answered" boxes_answered
[ "${#answered[@]}" -ge 1 ] || fail "no error box for 2 damaged files among 20"
for n in 07 14; do
  damaged_win=$(winepath -w "$work/verbs/part $n.txt.zip")
  naming=0
  for text in "${answered[@]}"; do [[ $text == *"$damaged_win: "* ]] && naming=$((naming + 1)); done
  [ "$naming" = 1 ] || fail "$naming boxes name $damaged_win: ${answered[*]}"
done
for text in "${answered[@]}"; do
  # What a batch of several says of itself, or a batch of one its file's name first.
  if [[ $text =~ ^([0-9]+)\ of\ ([0-9]+)\ files\ uncompressed\;\ ([0-9]+)\ failed: ]]; then
    named=$(grep -o 'part [0-9]*\.txt\.zip: ' <<<"$text" | wc -l)
    [ $((BASH_REMATCH[1] + BASH_REMATCH[3])) = "${BASH_REMATCH[2]}" ] &&
      [ "${BASH_REMATCH[3]}" = "$named" ] || fail "the error box says: $text"
  elif [[ $text != *"part "??".txt.zip: "* ]]; then
    fail "the error box says: $text"
  fi
done
[ "${#answered[@]}" = 1 ] || echo "msi: the 20 copies made more than one batch: ${answered[*]}"
[ "$(statuses)" = "0x$((20 - ${#answered[@]})) 1x${#answered[@]}" ] ||
  fail "the copies on 20 files, 2 damaged, ended with statuses $(statuses)"
restored "$work/verbs" 7 14 || fail "the verb did not restore the 18 good files"
echo "msi: the uncompress verb on 20 files at once"

# --- "Send to" with three files -------------------------------------------------------------
# Explorer hands the shortcut's program the three names as arguments; the one window shows
# them in its name box, each quoted, and Uncompress (Tab, Tab, Tab, Space) restores them all,
# confirmed in one box.
make_zips "$work/sendto" 3
sent=()
for zip in "$work/sendto"/*.zip; do sent+=("$(winepath -w "$zip")"); done
wine start /unix "$send_to_link" "${sent[@]}"
expect_program "$(printf '|%s' "${sent[@]}")"
quoted=$(printf '"%s" ' "${sent[@]}")
name_box_holds() { [ "$(seen | $check name-box)" = "${quoted% }" ]; }
wait_until "the three names in the name box" name_box_holds
type_into "$window" Tab Tab Tab space
wait_until "the summary box" box_listed
[ "$boxes" = "zlibcompress"$'\t'"3 files successfully uncompressed!" ] ||
  fail "after Uncompress on three files: $boxes"
wait_until "the summary box on the display" box_shown
type_into "$box" Return
wait_until "the box to close" box_gone
restored "$work/sendto" || fail "Send to did not restore the three files"
close_program
echo "msi: Send to uncompressed three files"

# --- A rebuild of the same version and a newer package replace it; an older one is refused ----
# Builds package $2.msi of version $1 from the staged files, its program marked with $2 so that
# whose program is installed can be told.
build_package() {
  mkdir "$work/$2"
  cp "$stage"/* "$work/$2/"
  echo "$2" >>"$work/$2/zlibcompress.exe"
  (cd "$work/$2" && wixl --arch x64 -D Version="$1" -o "../$2.msi" zlibcompress.wxs 2>/dev/null)
}
# Package $2.msi of version $1, installed quietly, is afterwards the one product of ours
# registered, with its own program in place and both shortcuts kept.
# Whether $1 is the one product of ours registered, within two minutes.
wait_for_registration() {
  for _ in $(seq 120); do
    [ "$(products_named_ours)" = "$1" ] && return 0
    sleep 1
  done
  return 1
}
expect_replaces() {
  local replacing
  replacing=$(property "$work/$2.msi" ProductCode)
  [ "$replacing" != "$product" ] || fail "$2.msi has the product code $product too"
  msiexec /i "$(winepath -w "$work/$2.msi")" || fail "installing $2.msi failed"
  # Wine's installer may still be writing the registration (the older product's removal among
  # it) when msiexec returns: the check waits for it to settle rather than reading it once.
  if ! wait_for_registration "$replacing"; then
    fail "registered after installing $2.msi: $(products_named_ours | paste -sd ' ')"
  fi
  arp=$(uninstall_key "$replacing")
  expect_value "$arp" DisplayVersion "$1"
  cmp -s "$work/$2/zlibcompress.exe" "$installed/zlibcompress.exe" ||
    fail "$2.msi left the program it replaced"
  for link in "$start_menu_link" "$send_to_link"; do
    [ -f "$link" ] || fail "$2.msi lost $link"
  done
  product=$replacing
}
IFS=. read -r major minor patch <<<"$version"
newer_version=$major.$minor.$((patch + 1))
build_package "$version" rebuild
expect_replaces "$version" rebuild
build_package "$newer_version" newer
expect_replaces "$newer_version" newer

if msiexec /i "$(winepath -w "$msi")"; then fail "the older package installed over the newer"; fi
[ "$(products_named_ours)" = "$product" ] || fail "the older package changed what is registered"
cmp -s "$work/newer/zlibcompress.exe" "$installed/zlibcompress.exe" ||
  fail "the older package replaced the program"
echo "msi: replaced by a rebuild and by a newer version, downgrade refused"

# --- Quiet removal, as "Apps & features" runs it ----------------------------------------------
uninstall=$(reg_value "$arp" UninstallString)
# shellcheck disable=SC2086 # the command line is split the way Windows would split it
wine $uninstall /qn >/dev/null 2>&1 || fail "the quiet removal failed"
[ -z "$(products_named_ours)" ] || fail "still registered after the removal"
for key in "$compress_verb" "$uncompress_verb"; do
  if reg_exists "$key"; then fail "$key is left after the removal"; fi
done
snapshot after
# Windows Installer keeps its own (empty) cache folders once it has been used.
left=$(comm -13 "$work/before.files" "$work/after.files" |
  grep -v -x -e './windows/Installer' -e './users/[^/]*/AppData/Roaming/Microsoft/Installer' || true)
[ -z "$left" ] || fail "left behind: $left"
for part in "${!registry_parts[@]}"; do
  $check leftovers "$work/before.reg$part" "$work/after.reg$part" ||
    fail "left behind in ${registry_parts[$part]}"
done
echo "msi: removed without a trace"
