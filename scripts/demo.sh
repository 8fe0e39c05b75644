#!/usr/bin/env bash
# make demo: a sample game folder, a newer release packed with renovix-list, served by
# a local nginx, updated by renovix-host under Wine with the progress window on screen.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
win=$build/win
demo=$build/demo
tool=$(find "$build/native" -type f -name renovix-list -perm -u+x | head -n 1)
[ -x "$tool" ] || { echo "demo: renovix-list not built" >&2; exit 1; }
run_wine() { "$top/cmake/wine-run.sh" "$@"; }

rm -rf "$demo"
mkdir -p "$demo/game/data" "$demo/release/data"

# The installed game: one current file, two outdated ones, one missing.
printf 'engine settings v2\r\n' >"$demo/game/settings.ini"
printf 'old textures' >"$demo/game/textures.pak"
printf 'old level one' >"$demo/game/data/level1.pak"
cp "$win/bin/Renovix.dll" "$win/bin/renovix-host.exe" "$demo/game/"
cp "$top/assets/Splash.jpg" "$demo/game/Splash.Jpg"

# The new release: the same settings, new textures and level, a new music file.
cp "$demo/game/settings.ini" "$demo/release/"
head -c $((24 * 1024 * 1024)) /dev/urandom >"$demo/release/textures.pak"
printf 'level one, second edition' >"$demo/release/data/level1.pak"
head -c $((256 * 1024)) /dev/urandom >"$demo/release/music.ogg"
cp "$demo/game/Renovix.dll" "$demo/release/"

echo "== packing the release"
"$tool" pack "$demo/release" -o "$demo/release/KVR.S"
"$tool" show "$demo/release/KVR.S"
echo "== what the update will fetch"
"$tool" diff "$demo/release/KVR.S" "$demo/game" || true

# Both come down however the demo ends; the trap is set before either starts.
cleanup() {
  "$top/scripts/nginx-fixture.sh" stop "$demo/nginx" >/dev/null || true
  "$top/scripts/desks.sh" stop "$win" || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Slow enough that the progress window is worth watching.
"$top/scripts/nginx-fixture.sh" start "$demo/nginx" --root "$demo/release" --rate 6m
port=$(cat "$demo/nginx/port")
# The shared desk alone: a Wine prefix and a screen of its own.
"$top/scripts/desks.sh" start "$win" 0 0
. "$win/desks/shared/env"

url="http://127.0.0.1:$port/"
before=$(cd "$demo/game" && find . -type f ! -name KVR.S -exec md5sum {} + | sort -k2)
echo "== first run: renovix-host $url"
# A picture of the window while the large file is on its way.
(
  for _ in $(seq 100); do
    xwininfo -root -tree -display "$DISPLAY" 2>/dev/null | grep -q '"KVR Update UI"' && break
    sleep 0.1
  done
  sleep 4.5
  "$top/scripts/screenshot.sh" "$demo/progress-window.png" "$win" 480x388+272+190
) >/dev/null 2>&1 &
shot=$!
start=$(date +%s.%N)
set +e
run_wine "$demo/game/renovix-host.exe" "$url"
rc=$?
set -e
end=$(date +%s.%N)
wait $shot || true
after=$(cd "$demo/game" && find . -type f ! -name KVR.S -exec md5sum {} + | sort -k2)
echo "pass result: exit $rc, $(python3 -c "print(f'{$end-$start:.1f}')") s"
echo "downloaded:"
{ diff <(echo "$before") <(echo "$after") || true; } | sed -n 's/^> [0-9a-f]*  \.\//  /p'
echo "== second run"
run_wine "$demo/game/renovix-host.exe" "$url"
[ -f "$demo/progress-window.png" ] && echo "screenshot: $demo/progress-window.png"

# ---- signed release (its own script; it uses the Wine bench started above) -------------
if [ $rc = 0 ]; then
  "$top/scripts/demo-signed.sh" "$build" || rc=$?
fi
exit $rc
