#!/usr/bin/env bash
# A local nginx for tests, benchmarks and the demo: its config, logs and pid file live in
# DIR, it listens on 127.0.0.1 on a free port, and DIR/port tells which.
#   nginx-fixture.sh start DIR [--root ROOT] [--rate RATE] [SIZE...]
#       serves DIR/www, where it makes f<SIZE> for each SIZE (bytes) and lists their
#       digests in DIR/files.md5 (md5sum format); or, with --root, the folder ROOT as it is.
#       --rate: nginx's limit_rate per connection (e.g. 6m), for a download worth watching.
#   nginx-fixture.sh stop DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?directory}
shift 2
root=
rate=
while [ $# -gt 0 ]; do
  case $1 in
  --root) root=${2:?--root needs a folder}; shift 2 ;;
  --rate) rate=${2:?--rate needs a rate}; shift 2 ;;
  *) break ;;
  esac
done
nginx=${NGINX:-/usr/sbin/nginx}
attempts=5

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
own_root=0
if [ -n "$root" ]; then
  root=$(cd "$root" && pwd)
else
  root=$dir/www
  own_root=1
fi

stop() {
  if [ -f "$dir/nginx.pid" ]; then
    pid=$(cat "$dir/nginx.pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill -QUIT "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -TERM "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/nginx.pid"
  fi
  rm -f "$dir/port"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

make_files() {
  mkdir -p "$dir/www"
  for size in "$@"; do
    f="$dir/www/f$size"
    if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" != "$size" ]; then
      head -c "$size" /dev/urandom >"$f.part"
      mv "$f.part" "$f"
    fi
  done
  [ $# -gt 0 ] || { : >"$dir/files.md5"; return; }
  (cd "$dir/www" && md5sum -- $(for size in "$@"; do echo "f$size"; done)) >"$dir/files.md5"
}

write_config() {
  local port=$1 limit=""
  [ -n "$rate" ] && limit="limit_rate $rate;"
  mkdir -p "$dir/logs" "$dir/tmp"
  # The master process runs as whoever starts it; as root the workers would otherwise
  # switch to an account that may not exist here.
  local user=""
  [ "$(id -u)" = 0 ] && user="user root;"
  cat >"$dir/nginx.conf" <<CONF
$user
worker_processes 1;
daemon on;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 256; }
http {
  access_log $dir/logs/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  types { }
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 10;
  server {
    listen 127.0.0.1:$port;
    root $root;
    $limit
    location / { }
  }
}
CONF
}

case $cmd in
start)
  stop
  if [ $own_root = 1 ]; then
    make_files "$@"
  elif [ $# -gt 0 ]; then
    echo "nginx-fixture: SIZE arguments make files in DIR/www; not with --root" >&2
    exit 2
  fi
  for _ in $(seq $attempts); do
    port=$(free_port)
    write_config "$port"
    if "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" 2>>"$dir/logs/start.log"; then
      for _ in $(seq 50); do
        [ -s "$dir/nginx.pid" ] && break
        sleep 0.1
      done
      echo "$port" >"$dir/port"
      echo "nginx-fixture: serving $root on 127.0.0.1:$port"
      exit 0
    fi
  done
  echo "nginx-fixture: nginx did not start; see $dir/logs" >&2
  cat "$dir/logs/start.log" >&2 || true
  exit 1
  ;;
stop)
  stop
  echo "nginx-fixture: stopped"
  ;;
*) echo "usage: nginx-fixture.sh start DIR [--root ROOT] [--rate RATE] [SIZE...] | stop DIR" >&2; exit 2 ;;
esac
