#!/bin/sh
# The compile cache: a cold build of COUNT bitmaps mapped onto a palette,
# beside the same build in a second checkout in another folder from the warm
# cache, for the directory cache and (when nginx is installed) a cache server
# on a loopback port.
#
#   bench/cache/run.sh [BUILD_DIR]            (default: build)
#   COUNT=10000 ROUNDS=3 bench/cache/run.sh build
#   KEEP=1 ... keeps the scratch folder (its path is printed first)
#
# Prints one line per cache and round: cold and warm seconds and their ratio
# (target: warm at most 10 % of cold).
set -eu
build=$(cd "${1:-build}" && pwd)
count=${COUNT:-10000}
rounds=${ROUNDS:-3}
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
export XDG_CONFIG_HOME="$work/config"
[ -n "${KEEP:-}" ] && echo "scratch folder: $work"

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

seconds() { # checkout cache
    start=$(date +%s.%N)
    (cd "$1" && "$rz" --multithreaded build --cache "$2" bench.pro >"$1.log" 2>&1) || { grep -i "error\|fail" "$1.log" | head -20 >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }'
}

measure() { # name cache folder-holding-it
    round=1
    while [ "$round" -le "$rounds" ]; do
        rm -rf "$work/a" "$work/deep/b"
        mkdir -p "$work/deep"
        cp -R "$src" "$work/a"
        cp -R "$src" "$work/deep/b"
        cold=$(seconds "$work/a" "$2")
        warm=$(seconds "$work/deep/b" "$2")
        cmp -s "$work/a/target/bench.wad" "$work/deep/b/target/bench.wad" || echo "run.sh: archives differ" >&2
        echo "$1 round $round: $count bitmaps, cold ${cold}s, warm ${warm}s, warm/cold" \
            "$(echo "$cold $warm" | awk '{ printf "%.1f %%", 100 * $2 / $1 }')" \
            "($(grep "Compile cache" "$work/a.log" "$work/deep/b.log" | sed "s/.*Compile cache/cache/" | tr "\n" " "))"
        rm -rf "$3"
        round=$((round + 1))
    done
}

measure directory "$work/cache" "$work/cache"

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
    measure http "http://127.0.0.1:$port/bench" "$work/ng/root/bench"
else
    echo "nginx not installed: the cache server is not measured"
fi
