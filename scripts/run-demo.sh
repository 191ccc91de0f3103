#!/usr/bin/env bash
# Runs the player on the bundled demo applet, under Xvfb when no DISPLAY is set.
set -euo pipefail
player=${1:-build/tamberlyn}
demo=$(dirname "$player")/examples/demo.tba
if [ ! -f "$demo" ]; then
  echo "The demo applet is not built yet ($demo)."
  exec "$player"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$player" "$demo"
fi
exec "$player" "$demo"
