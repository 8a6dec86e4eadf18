#!/usr/bin/env bash
# Builds Quelto and starts it under Wine: on your X display when there is one, otherwise on a
# private virtual display, where it saves a screenshot after a few seconds and says where.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/wine-env.sh"

exe=$("$QUELTO_ROOT/scripts/build.sh" | tail -n 1)
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  export WINEDLLOVERRIDES="mscoree,mshtml="
  exec wine "$exe"
fi

trap wine_env_stop EXIT
wine_env_start
wine "$exe" >/dev/null 2>&1 &
sleep "${QUELTO_RUN_SECONDS:-6}"
shot=${QUELTO_SCREENSHOT:-$QUELTO_BUILD_DIR/quelto-screenshot.png}
wine_screenshot "$shot"
say "screenshot: $shot"
if [ -t 0 ]; then
  say "Quelto runs on the virtual display $DISPLAY; press Enter to stop it."
  read -r _
fi
