#!/bin/sh
# Two Titles processes and xclip share the X clipboard (run under xvfb-run):
# Ctrl+C in the first puts the compact layer JSON there, xclip prints it,
# Ctrl+V in the second pastes it.
set -eu
clip=$1
work=$(mktemp -d)
trap 'touch "$work/done"; wait; rm -rf "$work"' EXIT
"$clip" copy "$work/done" > "$work/expected" &
# The first process prints once it has copied; a loaded machine may take a
# while to start it.
i=0
while [ ! -s "$work/expected" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
xclip -o -selection clipboard > "$work/got"
test -s "$work/expected" || { echo "the first process printed nothing"; exit 1; }
if ! cmp -s "$work/expected" "$work/got" && [ "$(cat "$work/expected")" != "$(cat "$work/got")" ]; then
  echo "clipboard holds:"; cat "$work/got"; echo; echo "expected:"; cat "$work/expected"; exit 1
fi
"$clip" paste
