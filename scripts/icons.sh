#!/usr/bin/env bash
# Renders the program's icon (assets/icons/quorvane.svg) to the PNG sizes committed beside it,
# with the SVG loader that GTK's image library already brings. Run by hand after changing the
# drawing; the build uses the committed PNGs.
set -euo pipefail
cd "$(dirname "$0")/../assets/icons"
for size in 32 128 256; do
  gdk-pixbuf-thumbnailer -s "$size" quorvane.svg "quorvane-$size.png"
done
