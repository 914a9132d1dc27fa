#!/bin/sh
# Runs a test binary against a real X server. Without xvfb-run the test is
# skipped (CTest treats exit status 77 as skipped), saying why.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIPPED: xvfb-run is not installed, so the real-window test cannot run (Debian package xvfb)"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" env SDL_VIDEODRIVER=x11 "$@"
