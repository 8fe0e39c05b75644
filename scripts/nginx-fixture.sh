#!/usr/bin/env bash
# A local nginx for tests and benchmarks: its config, logs, pid file and served files all
# live in DIR, it listens on 127.0.0.1 on a free port, and DIR/port tells which.
#   nginx-fixture.sh start DIR SIZE...   serves DIR/www/f<SIZE> for each SIZE (bytes);
#                                        DIR/files.md5 lists their digests (md5sum format)
#   nginx-fixture.sh stop DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?directory}
shift 2
nginx=${NGINX:-/usr/sbin/nginx}
attempts=5

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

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
  (cd "$dir/www" && md5sum -- $(for size in "$@"; do echo "f$size"; done)) >"$dir/files.md5"
}

write_config() {
  local port=$1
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
    root $dir/www;
    location / { }
  }
}
CONF
}

case $cmd in
start)
  stop
  make_files "$@"
  for _ in $(seq $attempts); do
    port=$(free_port)
    write_config "$port"
    if "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" 2>>"$dir/logs/start.log"; then
      for _ in $(seq 50); do
        [ -s "$dir/nginx.pid" ] && break
        sleep 0.1
      done
      echo "$port" >"$dir/port"
      echo "nginx-fixture: serving $dir/www on 127.0.0.1:$port"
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
*) echo "usage: nginx-fixture.sh start DIR SIZE... | stop DIR" >&2; exit 2 ;;
esac
