#!/usr/bin/env bash
# Runs a command on a virtual display of its own and ends the display with it.
# Usage: on_own_display.sh [--screen WxHxD] COMMAND [ARG...]
#
# Xvfb picks a free display number itself and says which (-displayfd): suites started side by
# side never meet on one display, as they can with xvfb-run -a, whose guess from the lock
# files races with another starting at the same moment (the second server fails, and the
# command is left with a display number that some other run owns and soon closes).
set -euo pipefail
screen=1280x1024x24
if [ "${1:-}" = --screen ]; then
  screen=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: on_own_display.sh [--screen WxHxD] COMMAND [ARG...]" >&2; exit 2; }

exec {numbers}< <(exec Xvfb -displayfd 1 -screen 0 "$screen" -nolisten tcp -noreset 2>/dev/null)
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
# A server that takes connections has written its number; far past any machine's start.
if ! read -r -t 300 number <&"$numbers"; then
  echo "on_own_display.sh: Xvfb gave no display number within 300 s" >&2
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
status=0
"$@" || status=$?
exit "$status"
