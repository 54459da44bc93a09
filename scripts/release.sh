#!/usr/bin/env bash
# Builds the release packages into dist/:
#   gatehouse-launcher-linux-x64.tar.gz  the launcher as a player receives it: `launcher` with the Qt
#                                        and other libraries it needs in launcher-lib/ beside it
#   gatehouse-tools_<version>_amd64.deb  publish, configsmith, packsmith, the launchers to configure,
#                                        download.php and the nginx example, man pages
#   gatehouse-windows-x64.zip            scripts/release-windows.sh (skipped with --no-windows)
# Usage: scripts/release.sh [--no-windows] [--no-lto]
# Builds in build-release/ (Linux) and build-win-release/ (Windows); GATEHOUSE_RELEASE_BUILD
# names another Linux build folder.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

windows=1 lto=ON
while (($#)); do
  case $1 in
    --no-windows) windows=0 ;;
    --no-lto) lto=OFF ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "release: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup.sh >/dev/null
build=${GATEHOUSE_RELEASE_BUILD:-build-release}
jobs=$(($(nproc) < 2 ? $(nproc) : 2))
version=$(sed -n 's/^project(Gatehouse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p dist

# --- the Linux programs ------------------------------------------------------------------------------
# -O2 rather than CMake's -O3: no faster here, and larger. Link-time optimisation makes the launcher
# smaller (see the README's table of results). -s strips before the resources are appended.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGATEHOUSE_TESTS=OFF -DGATEHOUSE_SANITIZE=OFF \
  -DGATEHOUSE_PORTABLE=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=$lto \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s >/dev/null
nice -n 5 cmake --build "$build" --target launcher publish configsmith packsmith -j "$jobs"
bin=$build/bin

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# --- the portable launcher -----------------------------------------------------------------------------
# What a desktop is expected to have: the C library and the compiler's runtime (libstdc++ and libgcc_s,
# which OpenGL drivers load too, so a second copy of ours could clash with a newer one), the X client
# libraries (libX11, libxcb with its extensions, which every X desktop has), OpenGL and the display
# drivers' libraries, and fontconfig, freetype and their helpers, whose configuration files belong to
# the system's own version. Everything else (Qt, ICU, the xcb utility libraries Qt's platform plugin
# needs, libcurl, OpenSSL and the rest) travels in launcher-lib/.
system_library() {
  case $1 in
    ld-linux*.so* | libc.so* | libm.so* | libdl.so* | librt.so* | libpthread.so* | libresolv.so* | \
      libutil.so* | libanl.so* | libmvec.so* | libstdc++.so* | libgcc_s.so* | \
      libX11.so* | libX11-xcb.so* | libXau.so* | libXdmcp.so* | libXext.so* | libXrender.so* | \
      libxcb.so* | libxcb-dri2.so* | libxcb-dri3.so* | libxcb-glx.so* | libxcb-present.so* | \
      libxcb-randr.so* | libxcb-render.so* | libxcb-shape.so* | libxcb-shm.so* | libxcb-sync.so* | \
      libxcb-xfixes.so* | libxcb-xinput.so* | libxcb-xkb.so* | \
      libGL.so* | libGLX.so* | libGLdispatch.so* | libEGL.so* | libOpenGL.so* | libdrm.so* | \
      libgbm.so* | libfontconfig.so* | libfreetype.so* | libexpat.so* | libz.so* | libpng16.so* | \
      libbrotli*.so* | libbsd.so* | libmd.so*)
      return 0 ;;
  esac
  return 1
}

portable=$stage/gatehouse-launcher-linux-x64
runtime=$portable/launcher-lib
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)
mkdir -p "$runtime/plugins/platforms" "$runtime/licenses"
cp "$bin/launcher" "$portable/launcher"
for plugin in libqxcb.so libqoffscreen.so; do
  cp "$qt_plugins/platforms/$plugin" "$runtime/plugins/platforms/"
done

# The libraries the launcher and its plugins load, with what they load in turn (ldd follows the
# whole tree), minus the system's.
mapfile -t needed < <(
  for f in "$portable/launcher" "$runtime"/plugins/platforms/*.so; do ldd "$f"; done |
    awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | sort -u)
declare -A packages=()
for path in "${needed[@]}"; do
  name=$(basename "$path")
  system_library "$name" && continue
  cp -L "$path" "$runtime/$name"
  package=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1) || true
  [ -n "$package" ] && packages[$package]=1
done
for f in "$runtime"/*.so*; do patchelf --set-rpath '$ORIGIN' "$f"; done
for f in "$runtime"/plugins/platforms/*.so; do patchelf --set-rpath '$ORIGIN/../..' "$f"; done
# The libraries' own licences (Qt's LGPL among them) travel with them.
for package in "${!packages[@]}"; do
  cp "/usr/share/doc/$package/copyright" "$runtime/licenses/$package.copyright"
done
cp LICENSE "$portable/LICENSE"
cat >"$portable/README.txt" <<EOF
Gatehouse launcher $version for 64-bit Linux

Put launcher and the folder launcher-lib together into the game folder (configure launcher first
with configsmith from the gatehouse-tools package). launcher-lib holds the Qt and other libraries the
launcher needs, so it runs on desktops without Qt. When the launcher updates itself, launcher-lib
stays as it is. launcher-lib/licenses holds those libraries' licences; Gatehouse itself is under the
MIT License (LICENSE).
EOF

# It must find everything it needs in launcher-lib or the system, and start.
missing=$(ldd "$portable/launcher" "$runtime"/plugins/platforms/*.so | grep 'not found' || true)
[ -z "$missing" ] || { echo "release: unresolved libraries:" >&2; echo "$missing" >&2; exit 1; }
"$portable/launcher" --version >/dev/null

tarball=dist/gatehouse-launcher-linux-x64.tar.gz
tar -C "$stage" --owner=0 --group=0 -czf "$tarball" gatehouse-launcher-linux-x64

# --- the Windows zip -----------------------------------------------------------------------------------
windows_build="build-win-release"
if ((windows)); then
  bash scripts/release-windows.sh "$windows_build"
fi

# --- the Debian package --------------------------------------------------------------------------------
root=$stage/deb
share=$root/usr/share/gatehouse
doc=$root/usr/share/doc/gatehouse-tools
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$share/server" "$root/usr/share/man/man1" "$doc"
for p in publish configsmith packsmith; do install -m 0755 "$bin/$p" "$root/usr/bin/$p"; done
cp -a "$portable" "$share/launcher-linux-x64"
if [ -f "$windows_build/bin/launcher.exe" ]; then
  install -D -m 0644 "$windows_build/bin/launcher.exe" "$share/launcher-windows-x64/launcher.exe"
fi
install -m 0644 server/download.php server/nginx-site.conf server/README.md "$share/server/"
declare -A summary=(
  [publish]="turn a game folder into a Gatehouse update-server tree"
  [configsmith]="write the configuration into a copy of the Gatehouse launcher"
  [packsmith]="build, list and extract Gatehouse skin image packs"
)
for p in publish configsmith packsmith; do
  help2man -N --no-discard-stderr --version-string="$version" --section=1 --name="${summary[$p]}" \
    "$bin/$p" | gzip -9n >"$root/usr/share/man/man1/$p.1.gz"
done
cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Gatehouse
Files: *
License: MIT

License: MIT
$(sed 's/^$/./; s/^/ /' LICENSE)

Files: usr/share/gatehouse/launcher-linux-x64/launcher-lib/*
Comment: libraries taken from Debian packages; their licences are in
 usr/share/gatehouse/launcher-linux-x64/launcher-lib/licenses/
EOF

# Depends: what the tools need. Recommends: what the portable launcher needs of the system, so
# that an admin can try it on the machine they publish from.
shlib=$stage/shlib
mkdir -p "$shlib/debian"
printf 'Source: gatehouse\n\nPackage: gatehouse-tools\nArchitecture: amd64\n' >"$shlib/debian/control"
mapfile -t bundled < <(find "$share/launcher-linux-x64/launcher-lib" -name '*.so*' -printf '-e%p\n')
fields=$(cd "$shlib" && dpkg-shlibdeps -O --ignore-missing-info -l"$share/launcher-linux-x64/launcher-lib" \
  -e"$root/usr/bin/publish" -e"$root/usr/bin/configsmith" -e"$root/usr/bin/packsmith" \
  -dRecommends -e"$share/launcher-linux-x64/launcher" "${bundled[@]}" 2>/dev/null)
depends=$(sed -n 's/^shlibs:Depends=//p' <<<"$fields")
recommends=$(sed -n 's/^shlibs:Recommends=//p' <<<"$fields")
[[ $depends == *libc6* && $recommends == *libx11-6* ]] ||
  { echo "release: dpkg-shlibdeps found too few dependencies: $fields" >&2; exit 1; }
cat >"$root/DEBIAN/control" <<EOF
Package: gatehouse-tools
Version: $version
Architecture: amd64
Maintainer: Gatehouse developers <gatehouse@localhost>
Section: games
Priority: optional
Depends: $depends
Recommends: $recommends, php-fpm | libapache2-mod-php, php-bz2
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Description: tools to publish a game and configure its Gatehouse launcher
 Gatehouse keeps an online game community's installations up to date. This package holds what
 the community's admins need: publish (turns a game folder into an update-server tree),
 configsmith (writes the server address and game into a copy of the launcher), packsmith (skin
 image packs), the unconfigured launchers for Linux (with the libraries it needs, in
 /usr/share/gatehouse/launcher-linux-x64) and Windows, and the server's batch endpoint
 download.php with an example nginx site (/usr/share/gatehouse/server).
EOF
deb=dist/gatehouse-tools_${version}_amd64.deb
rm -f dist/gatehouse-tools_*.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

echo "release: made"
for f in "$tarball" "$deb" $( ((windows)) && echo dist/gatehouse-windows-x64.zip); do
  printf '  %-44s %6s KiB\n' "$f" "$(($(stat -c %s "$f") / 1024))"
done
printf '  %-44s %6s KiB\n' "launcher (Linux, stripped, resources included)" "$(($(stat -c %s "$portable/launcher") / 1024))"
