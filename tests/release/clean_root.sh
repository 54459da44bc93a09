#!/usr/bin/env bash
# The release packages where a user meets them: a clean Debian 12 root (debootstrap, no Qt), the
# .deb installed there with apt-get, a small game published and a launcher configured with the
# installed tools, and the portable launcher run in that root against a server on 127.0.0.1: first
# headless, replacing itself with the published copy on the way, then with its window on an Xvfb
# display whose socket is bound into the root.
#
#   tests/release/clean_root.sh [DIST_DIR] [OUT_DIR]
#
# DIST_DIR holds gatehouse-tools_*.deb (default dist/, made by scripts/release.sh); the window's
# screenshot goes to OUT_DIR (default build-release/screenshots). Runs as root (chroot, mounts).
# The debootstrapped root is cached in ~/.cache/gatehouse/roots/, keyed by what it is made from; it
# needs deb.debian.org once, and again for the packages apt-get installs with the .deb.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:-$repo/dist}" && pwd)
out=${2:-$repo/build-release/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

trap 'echo "clean-root: FAIL: command at line $LINENO failed" >&2' ERR
fail() { echo "clean-root: FAIL: $*" >&2; exit 1; }
say() { echo "clean-root: $*" >&2; }
[ "$(id -u)" -eq 0 ] || fail "needs root (chroot and mounts)"
debs=("$dist"/gatehouse-tools_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "no gatehouse-tools_*_amd64.deb in $dist (run scripts/release.sh)"
((${#debs[@]} == 1)) || fail "more than one gatehouse-tools package in $dist"
for tool in debootstrap Xvfb xdotool php convert; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# --- the cached root --------------------------------------------------------------------------------
mirror=http://deb.debian.org/debian
recipe="bookworm minbase $mirror"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/gatehouse/roots
tarball=$cache/bookworm-$(sha256sum <<<"$recipe" | cut -c1-12).tar
if [ ! -f "$tarball" ]; then
  say "making a Debian 12 root with debootstrap (once; cached in $tarball)"
  mkdir -p "$cache"
  fresh=$(mktemp -d "$cache/.make.XXXXXX")
  debootstrap --variant=minbase bookworm "$fresh" "$mirror" >"$fresh.log" 2>&1 ||
    { tail -n 20 "$fresh.log" >&2; rm -rf "$fresh" "$fresh.log"; fail "debootstrap failed"; }
  chroot "$fresh" apt-get clean
  tar -C "$fresh" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf "$fresh" "$fresh.log"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/gatehouse-clean-root.XXXXXX")
root=$work/root
mounts=() pids=()
mounted_below() { awk -v r="$1" '$5 == r || index($5, r "/") == 1' /proc/self/mountinfo | grep -q .; }
cleanup() {
  local i
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
  done
  # Never remove a folder that still has something mounted below it: /dev is bound in.
  if mounted_below "$root"; then
    echo "clean-root: $root still has mounts; left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
bind() {  # bind SOURCE TARGET_IN_ROOT
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounts+=("$root$2")
}

mkdir -p "$root"
tar -C "$root" -xf "$tarball"
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
bind /dev /dev
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# --- the package ---------------------------------------------------------------------------------------
say "installing $(basename "${debs[0]}") with apt-get"
cp "${debs[0]}" "$root/tmp/"
in_root apt-get update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update"; }
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./tmp/$(basename "${debs[0]}")" \
  >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log" >&2; fail "apt-get install of the package"; }
for p in publish configsmith packsmith; do
  [ -f "$root/usr/share/man/man1/$p.1.gz" ] || fail "no man page for $p"
  in_root "$p" --help >/dev/null 2>&1 || fail "$p --help"
done
[ -f "$root/usr/share/doc/gatehouse-tools/copyright" ] || fail "no copyright file"
qt=$(in_root sh -c 'dpkg-query -W -f="\${Package}\n" | grep -i qt; ls /usr/lib/*/libQt6* 2>/dev/null' || true)
[ -z "$qt" ] || fail "the root has Qt: $qt"

# --- a game, published with the installed tools ---------------------------------------------------------
port=$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
               echo substr($n, strrpos($n, ":") + 1);')
url=http://127.0.0.1:$port/
portable=/usr/share/gatehouse/launcher-linux-x64
src=$root/srv/game
mkdir -p "$src/bin" "$src/data/maps" "$src/data/music" "$src/data/texts"
printf '#!/bin/sh\necho started\n' >"$src/bin/game"
for i in $(seq 60); do printf 'line %s of a small text\n' $(seq "$i") >"$src/data/texts/note$i.txt"; done
head -c 300000 /dev/urandom >"$src/data/maps/one map.bin"
head -c 12000000 /dev/urandom >"$src/data/music/theme.ogg"  # travels by a GET of its own
printf 'Grüße\n' >"$src/data/texts/ünïcode.txt"
# The launcher it publishes is a newer copy: the one a player starts first replaces itself with it.
configure() {  # configure OUT RESERVED
  in_root configsmith write --in "$portable/launcher" --out "$1" --url "$url" --run 'bin\game' \
    --shortcut CLEANROOT --reserved "$2" >/dev/null
}
configure /srv/game/launcher v2
in_root publish /srv/game /srv/tree --with-script --self launcher >"$work/publish.log" 2>&1 ||
  { cat "$work/publish.log" >&2; fail "publish"; }

php -S "127.0.0.1:$port" -t "$root/srv/tree" >"$work/php.log" 2>&1 &
pids+=($!)
# The bounds of the waits below only guard against a hang: each ends on what it waits for.
for _ in $(seq 1200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

# --- headless, with the launcher replacing itself --------------------------------------------------------
game=/home/player/game
mkdir -p "$root$game"
cp -a "$root$portable/launcher-lib" "$root$game/"
configure "$game/launcher" v1
say "running the portable launcher headless"
status=0
in_root sh -c "cd $game && ./launcher --headless" >"$work/run1.log" 2>&1 || status=$?
((status == 0)) || { cat "$work/run1.log" >&2; fail "the headless run ended with status $status"; }
# The replacement finishes in the background (update.sh), and the new launcher brings the rest.
same_tree() {
  (cd "$src" && find . -type f -print0) | while IFS= read -r -d '' f; do
    cmp -s "$src/$f" "$root$game/$f" || return 1
  done
}
for _ in $(seq 240); do
  [ ! -e "$root$game/update.sh" ] && same_tree && break
  sleep 0.5
done
same_tree || { cat "$work/run1.log" >&2; ls -la "$root$game" >&2; fail "the installed files differ from the published game"; }
in_root sh -c "cd $game && ./launcher --print-config" | grep -q v2 || fail "the launcher did not replace itself"
[ -d "$root$game/launcher-lib" ] || fail "launcher-lib went with the replacement"
in_root sh -c "cd $game && ./launcher --headless" >"$work/run2.log" 2>&1 || { cat "$work/run2.log" >&2; fail "second run"; }
grep -q "up to date" "$work/run2.log" || { cat "$work/run2.log" >&2; fail "the second run found changes"; }
say "headless: installed $(find "$src" -type f | wc -l) files identical to the published game; replaced itself"

# --- the window under Xvfb -------------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -fbdir "$work" 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(tr -d '\n' <"$work/display")
[ "$display" != ":" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
bind /tmp/.X11-unix /tmp/.X11-unix
say "running the portable launcher with its window on $display"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$display" \
  DBUS_SESSION_BUS_ADDRESS=disabled: sh -c "cd $game && exec ./launcher" >"$work/window.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
export DISPLAY=$display
windows=""
for _ in $(seq 240); do
  windows=$( (xdotool search --onlyvisible --classname '^launcher$' 2>/dev/null || true) | wc -l)
  ((windows == 2)) && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.5
done
if ((windows != 2)); then
  cat "$work/window.log" >&2
  xwininfo -root -tree >&2 || true
  convert "xwd:$work/Xvfb_screen0" "$out/clean-root-window.png" || true
  fail "the launcher's two windows did not show ($windows; screen in $out/clean-root-window.png)"
fi
# Until the window is drawn (its skin brings many colours to the black screen).
colours=0
for _ in $(seq 240); do
  convert "xwd:$work/Xvfb_screen0" "$out/clean-root-window.png"
  colours=$(convert "$out/clean-root-window.png" -format %k info:)
  ((colours > 50)) && break
  sleep 0.5
done
geometry=$(for id in $(xdotool search --onlyvisible --classname '^launcher$'); do xdotool getwindowgeometry "$id"; done |
  sed -n 's/.*Geometry: //p' | sort -u)
[ "$geometry" = 800x600 ] || fail "window geometry $geometry, not 800x600"
((colours > 50)) || fail "the screen shows $colours colours: the window is not drawn"
kill -TERM "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true
say "window: shown ($geometry, $colours colours; $out/clean-root-window.png)"
say "PASS"
