#!/bin/sh
# The compile cache: a cold build of COUNT bitmaps mapped onto a palette,
# beside the same build in a second checkout in another folder from the warm
# cache, for the directory cache and (when nginx is installed) a cache server
# on a loopback port.
#
#   bench/cache/run.sh [BUILD_DIR]            (default: build)
#   COUNT=10000 RUNS=5 bench/cache/run.sh build
#   KEEP=1 ... keeps the scratch folder (its path is printed first)
#
# First one cold and one warm build whose logs are kept: their archives are
# compared byte for byte and their cache lines shown. Then cold and warm
# builds take turns (bench/alternate.py, RUNS rounds after one to warm up),
# each in a fresh copy of the project made untimed before it: a cold build
# with an empty cache that it fills, a warm one from the cache the first
# round filled. Prints the median and best of each (target: warm at most
# 10 % of cold).
set -eu
build=$(cd "${1:-build}" && pwd)
count=${COUNT:-10000}
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")/../.." && pwd)
rz="$build/bin/rizuzida"
[ -x "$rz" ] || { echo "run.sh: $rz missing; build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/rizuzida-cache-bench.XXXXXX")
nginx_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
export XDG_CONFIG_HOME="$work/config"
[ -n "${KEEP:-}" ] && echo "scratch folder: $work"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# The project: a palette picture and COUNT pictures mapped onto it.
src="$work/src"
mkdir -p "$src/pictures/many"
cp "$here/examples/demo/pictures/palette.bmp" "$src/pictures/"
i=0
while [ "$i" -lt "$count" ]; do
    cp "$here/examples/demo/pictures/sprites/hero.bmp" "$src/pictures/many/p$i.bmp"
    i=$((i + 1))
done
pro="$src/bench.pro"
q() { "$rz" --quiet "$@" >/dev/null; }
q new "$pro" --name Bench --source "$src" --build "$src/build" --target "$src/target" --header "$src/headers" \
    --central "$src/build" --archive 1=bench.wad
q add "$pro" Bitmap "$src/pictures/palette.bmp"
q set "$pro" Bitmap ArchiveIndex 1
q set "$pro" Bitmap/palette.bmp GeneratePalette 1
palette="$("$rz" get "$pro" Bitmap/palette.bmp Target | sed 's/^Target = //').pal"
q add "$pro" Bitmap "$src/pictures/many"
q set "$pro" Bitmap/many MainPalette "$palette"
for setting in SourceDir1=./ BuildDir=build/ TargetDir=target/ HeaderDir=headers/ CentralDir=build/; do
    q set "$pro" "${setting%%=*}" "${setting#*=}" --relative
done
rm -rf "$src/build" "$src/target" "$src/headers"
mkdir "$src/headers"

# A fresh copy of the project at $1, after removing $2 (a cold cache).
cat > "$work/fresh.sh" <<SH
#!/bin/sh
set -e
rm -rf "\$1" "\${2:-\$1}"
mkdir -p "\$(dirname "\$1")"
cp -R "$src" "\$1"
SH
chmod +x "$work/fresh.sh"

measure() { # name cold-cache warm-cache folder-holding-the-cold-cache
    name=$1 cold=$2 warm=$3 coldDir=$4
    "$work/fresh.sh" "$work/a" "$coldDir"
    "$work/fresh.sh" "$work/deep/b"
    "$rz" --multithreaded build --cache "$warm" "$work/a/bench.pro" >"$work/$name-first.log" 2>&1
    "$rz" --multithreaded build --cache "$warm" "$work/deep/b/bench.pro" >"$work/$name-second.log" 2>&1
    cmp -s "$work/a/target/bench.wad" "$work/deep/b/target/bench.wad" || echo "run.sh: archives differ" >&2
    echo "$name: $count bitmaps, first build: $(grep "Compile cache" "$work/$name-first.log")," \
        "second checkout: $(grep "Compile cache" "$work/$name-second.log")"
    python3 "$here/bench/alternate.py" --runs "$runs" --warmup 1 --json "$work/$name.json" \
        --setup cold "$work/fresh.sh $work/a $coldDir" \
        -n cold "$rz --multithreaded build --cache $cold $work/a/bench.pro" \
        --setup warm "$work/fresh.sh $work/deep/b" \
        -n warm "$rz --multithreaded build --cache $warm $work/deep/b/bench.pro" 2>&1 | grep -v "^Archive unavailable\|^  -> Yes"
    python3 - "$work/$name.json" "$name" <<'PY'
import json, statistics, sys
times = {r["command"]: r["times"] for r in json.load(open(sys.argv[1]))["results"]}
cold, warm = statistics.median(times["cold"]), statistics.median(times["warm"])
print(f"{sys.argv[2]}: cold {cold:.2f} s, warm {warm:.2f} s (medians), warm/cold {100 * warm / cold:.1f} %")
PY
}

measure directory "$work/cold-cache" "$work/cache" "$work/cold-cache"

nginx=$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)
if [ -n "$nginx" ]; then
    mkdir -p "$work/ng/root" "$work/ng/tmp"
    # The workers may run as another user.
    chmod 755 "$work" "$work/ng"
    chmod 777 "$work/ng/root" "$work/ng/tmp"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat > "$work/ng/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/ng/nginx.pid;
error_log $work/ng/error.log;
events { worker_connections 512; }
http {
  access_log off;
  client_body_temp_path $work/ng/tmp/body;
  proxy_temp_path $work/ng/tmp/proxy;
  fastcgi_temp_path $work/ng/tmp/fastcgi;
  uwsgi_temp_path $work/ng/tmp/uwsgi;
  scgi_temp_path $work/ng/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/ng/root;
    client_max_body_size 0;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
CONF
    "$nginx" -p "$work/ng" -c "$work/ng/nginx.conf" -e "$work/ng/error.log" &
    nginx_pid=$!
    sleep 1
    measure http "http://127.0.0.1:$port/cold" "http://127.0.0.1:$port/warm" "$work/ng/root/cold"
else
    echo "nginx not installed: the cache server is not measured"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
