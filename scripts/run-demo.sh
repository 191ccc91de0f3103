#!/usr/bin/env bash
# Runs the player on the bundled demo applet. Without a display it runs under
# Xvfb, and the demo saves a few moments of itself as demo-*.png next to the
# player (the folder is handed over in TAMBERLYN_DEMO_SNAPSHOTS); their paths
# are printed at the end.
set -euo pipefail
player=${1:-build/tamberlyn}
builddir=$(dirname "$player")
demo=$builddir/examples/demo.tba
if [ ! -f "$demo" ]; then
  echo "The demo applet is not built yet ($demo)."
  exec "$player"
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$player" "$demo"
fi
rm -f "$builddir"/demo-*.png
TAMBERLYN_DEMO_SNAPSHOTS=$(cd "$builddir" && pwd) xvfb-run -a "$player" "$demo"
echo "No display: the demo ran under Xvfb and saved these moments of it:"
for f in "$builddir"/demo-*.png; do
  [ -f "$f" ] && echo "  $f"
done
