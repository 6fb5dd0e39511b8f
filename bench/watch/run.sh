#!/usr/bin/env bash
# From saving a bitmap to its new pixels in the running game: `rizuzida watch
# --play` on a copy of the demo, SDL's dummy drivers, the player writing the
# first frame after every reload (--start-screenshot). Each round swaps a
# sprite's source for another picture and times until the reloaded frame is
# written; the rounds alternate between two pictures.
#   bench/watch/run.sh [BIN_DIR] [ROUNDS]
set -euo pipefail
if [[ "${1:-}" == "--help" || "${1:-}" == "-h" ]]; then
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/bin}")
rounds=${2:-10}
work=$(mktemp -d)
trap 'kill "$watch" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/examples/demo/build-demo.sh" "$bin" "$work/out" >/dev/null
demo=$work/out/demo
cp "$demo/pictures/sprites/hero.bmp" "$work/hero.bmp"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
"$bin/rizuzida" watch "$demo/demo.pro" --play --start-screenshot start.bmp >"$work/watch.log" 2>&1 &
watch=$!
wait_for() { # file, limit in hundredths of a second
  for ((i = 0; i < $2; i++)); do [[ -f "$1" ]] && return 0; sleep 0.01; done; return 1
}
wait_for "$demo/start.bmp" 3000 || { cat "$work/watch.log"; exit 1; }
sleep 0.5
times=()
for ((r = 0; r < rounds; r++)); do
  rm -f "$demo/start.bmp"
  if ((r % 2 == 0)); then src=$demo/pictures/sprites/gem.bmp; else src=$work/hero.bmp; fi
  start=$(date +%s%N)
  cp "$src" "$demo/pictures/sprites/hero.bmp.new" && mv "$demo/pictures/sprites/hero.bmp.new" "$demo/pictures/sprites/hero.bmp"
  wait_for "$demo/start.bmp" 3000 || { echo "round $r: no reload"; cat "$work/watch.log"; exit 1; }
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))
  sleep 0.3
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "save to new pixels on screen, $rounds rounds (ms): ${times[*]}"
echo "median ${sorted[$((rounds / 2))]} ms, best ${sorted[0]} ms, worst ${sorted[$((rounds - 1))]} ms"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
