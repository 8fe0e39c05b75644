#!/usr/bin/env bash
# Python's own http.server for tests: a static server that ignores Range and always answers
# 200 with the whole file. It serves DIR/www on 127.0.0.1 on a free port; DIR/port tells
# which, DIR/files.md5 lists the digests of the files it makes.
#   python-http-fixture.sh start DIR [SIZE...]   makes f<SIZE> for each SIZE (bytes)
#   python-http-fixture.sh stop DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?directory}
shift 2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
attempts=5

stop() {
  if [ -f "$dir/server.pid" ]; then
    pid=$(cat "$dir/server.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/server.pid"
  fi
  rm -f "$dir/port"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case $cmd in
start)
  stop
  mkdir -p "$dir/www"
  for size in "$@"; do
    f="$dir/www/f$size"
    [ -f "$f" ] && [ "$(stat -c %s "$f")" = "$size" ] || head -c "$size" /dev/urandom >"$f"
  done
  if [ $# -gt 0 ]; then
    (cd "$dir/www" && md5sum -- $(for size in "$@"; do echo "f$size"; done)) >"$dir/files.md5"
  fi
  for _ in $(seq $attempts); do
    port=$(free_port)
    setsid python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir/www" \
      >"$dir/server.log" 2>&1 </dev/null &
    echo $! >"$dir/server.pid"
    for _ in $(seq 50); do
      if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; then
        echo "$port" >"$dir/port"
        echo "python-http-fixture: serving $dir/www on 127.0.0.1:$port"
        exit 0
      fi
      kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break
      sleep 0.1
    done
    stop
  done
  echo "python-http-fixture: http.server did not start; see $dir/server.log" >&2
  exit 1
  ;;
stop)
  stop
  echo "python-http-fixture: stopped"
  ;;
*) echo "usage: python-http-fixture.sh start DIR [SIZE...] | stop DIR" >&2; exit 2 ;;
esac
