#!/usr/bin/env bash
# make demo, signed part: a demo release key in BUILD/demo-keys (made once), the library
# built with it in its own tree (BUILD/demo-signed, so the main Windows tree keeps its
# configuration), a signed release served by the nginx fixture and installed by
# renovix-host, then a list changed on the server and refused with the folder unchanged.
#   demo-signed.sh [BUILD]      expects the Wine bench of BUILD/win to be running
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
win=$build/win
tree=$build/demo-signed
keys=$build/demo-keys
demo=$build/demo/signed
tool=$(find "$build/native" -type f -name renovix-list -perm -u+x | head -n 1)
[ -x "$tool" ] || { echo "demo: renovix-list not built" >&2; exit 1; }
run_wine() { "$top/cmake/wine-run.sh" "$@"; }
folder_state() { (cd "$1" && find . -type f -exec md5sum {} + | sort -k2); }

echo "== signed release: the demo key"
[ -f "$keys/release.key" ] || "$tool" keygen -o "$keys"
pub=$(cat "$keys/release.pub")
echo "public key $pub"

echo "== building the library with ReleasePublicKey=$pub and FileRecord=ON into $tree"
cmake -S "$top" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DBUILD_TESTING=OFF \
  -DReleasePublicKey="$pub" -DFileRecord=ON >"$build/demo-signed.log" 2>&1
cmake --build "$tree" --target Renovix renovix-host >>"$build/demo-signed.log" 2>&1

rm -rf "$demo"
mkdir -p "$demo/game" "$demo/release"
printf 'engine settings v2\r\n' >"$demo/game/settings.ini"
printf 'old textures' >"$demo/game/textures.pak"
cp "$tree/bin/Renovix.dll" "$tree/bin/renovix-host.exe" "$demo/game/"
cp "$top/assets/Splash.jpg" "$demo/game/Splash.Jpg"
cp "$demo/game/settings.ini" "$demo/release/"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$demo/release/textures.pak"
head -c $((256 * 1024)) /dev/urandom >"$demo/release/music.ogg"
cp "$demo/game/Renovix.dll" "$demo/release/"

echo "== packing and signing the release (valid for 30 days)"
"$tool" pack "$demo/release" -o "$demo/release/KVR.S" --sign-key "$keys/release.key" \
  --valid-days 30
"$tool" verify "$demo/release/KVR.S" --pub "$keys/release.pub"

fixture=$demo/nginx
"$top/scripts/nginx-fixture.sh" start "$fixture" 1 >/dev/null
trap '"$top/scripts/nginx-fixture.sh" stop "$fixture" >/dev/null' EXIT
cp -r "$demo/release" "$fixture/www/signed"
url="http://127.0.0.1:$(cat "$fixture/port")/signed/"

before=$(folder_state "$demo/game")
echo "== signed update: renovix-host $url"
set +e
run_wine "$demo/game/renovix-host.exe" "$url"
rc=$?
set -e
echo "pass result: exit $rc; highest release kept: $(cat "$demo/game/KVR.S.release" 2>/dev/null)"
echo "downloaded:"
{ diff <(echo "$before") <(folder_state "$demo/game") || true; } | sed -n 's/^> [0-9a-f]*  \.\//  /p'
[ $rc = 0 ] || exit $rc

echo "== the list changed on its way (one bit), the manifest as signed"
python3 -c 'import sys; p = sys.argv[1]; b = bytearray(open(p, "rb").read()); b[20] ^= 1; open(p, "wb").write(b)' \
  "$fixture/www/signed/KVR.S"
before=$(folder_state "$demo/game")
set +e
run_wine "$demo/game/renovix-host.exe" "$url"
refused=$?
set -e
after=$(folder_state "$demo/game")
# Wine hands a Linux shell only the low 8 bits: 4100 (ReasonListUnreadable) arrives as 4.
echo "pass result: exit $refused (4100 & 0xFF = $((4100 & 0xFF)))"
if [ "$before" = "$after" ]; then
  echo "folder unchanged: every file, the list and the release record as before"
else
  echo "demo: the refused pass changed the folder:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
[ $refused = $((4100 & 0xFF)) ]
