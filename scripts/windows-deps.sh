#!/usr/bin/env bash
# Installs the mingw-w64 cross compilers and Wine, and builds the static Windows libraries Gatehouse
# links (from Debian's source packages) into a cache outside the repository. A second run with the
# same versions and compiler finds the cache and builds nothing.
# Prints the cache folder (the libraries' prefix) as the last line on standard output; everything
# else goes to standard error.
set -euo pipefail

# Debian bookworm source versions. The archive keeps only a point release's current sources (the
# security archive serves none): when a point release has moved a package on, its newer version is
# built with a warning, under a cache key of its own, until the pin follows it.
BZIP2_VERSION=1.0.8-5
PUGIXML_VERSION=1.13-0.2
CURL_VERSION=7.88.1-10+deb12u15
OPENSSL_VERSION=3.0.20-1~deb12u2
GOOGLETEST_VERSION=1.12.1-0.2
ZSTD_VERSION=1.5.4+dfsg2-5
# Raise when the way the libraries are built changes, so caches made the old way are not used.
RECIPE=1

triple=x86_64-w64-mingw32
repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
jobs=$(($(nproc) < 2 ? $(nproc) : 2))
log() { echo "windows-deps: $*" >&2; }

# --- packages -----------------------------------------------------------------------------------
packages=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev
  cmake ninja-build make perl)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

has_deb_src() {
  grep -Eqs '^deb-src .*[[:space:]]bookworm[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    awk '/^Types:.*deb-src/{t=1} /^Suites:.*(^|[[:space:]])bookworm([[:space:]]|$)/{s=1}
         /^$/{if(t&&s)f=1; t=s=0} END{exit !(f||(t&&s))}' /etc/apt/sources.list.d/*.sources 2>/dev/null
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_update=0
if ! has_deb_src; then
  log "adding the bookworm source archive to apt"
  # Signed-By must match the binary entries' for the same address, or apt refuses the list.
  echo 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main' |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/gatehouse-deb-src.list >/dev/null
  need_update=1
fi
if ((${#missing[@]})); then need_update=1; fi
if ((need_update)); then "${sudo_cmd[@]}" apt-get update -qq >&2; fi
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
fi

# --- cache --------------------------------------------------------------------------------------
compiler=$("$triple-g++-posix" --version | head -n1)
runtime=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev g++-mingw-w64-x86-64-posix)
cache_key() {
  printf '%s\n' "$BZIP2_VERSION" "$PUGIXML_VERSION" "$CURL_VERSION" "$OPENSSL_VERSION" \
    "$GOOGLETEST_VERSION" "$ZSTD_VERSION" "$RECIPE" "$compiler" "$runtime" | sha256sum | cut -c1-16
}
key=$(cache_key)
cache_root=${GATEHOUSE_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/gatehouse/windows-deps}
prefix=$cache_root/$key
mkdir -p "$cache_root"

# Two builds at once would share the work folder.
exec 9>"$cache_root/.lock"
flock 9

if [ -f "$prefix/.complete" ]; then
  log "using the cached libraries in $prefix"
  echo "$prefix"
  exit 0
fi

# What the archive offers now: the lists may be older than its last point release.
if ((need_update == 0)); then "${sudo_cmd[@]}" apt-get update -qq >&2; fi
# The version the archive offers: the pin when it still has it, else its newest.
resolve() { # PACKAGE PIN
  local offered
  offered=$(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  if grep -qxF "$2" <<<"$offered"; then
    echo "$2"
    return
  fi
  local newest=""
  for v in $offered; do
    if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
  done
  [ -n "$newest" ] || { log "no source package $1 in the archive"; exit 1; }
  log "warning: the archive no longer has $1 $2; building $newest (update the pin in $0)"
  echo "$newest"
}
BZIP2_VERSION=$(resolve bzip2 "$BZIP2_VERSION")
PUGIXML_VERSION=$(resolve pugixml "$PUGIXML_VERSION")
CURL_VERSION=$(resolve curl "$CURL_VERSION")
OPENSSL_VERSION=$(resolve openssl "$OPENSSL_VERSION")
GOOGLETEST_VERSION=$(resolve googletest "$GOOGLETEST_VERSION")
ZSTD_VERSION=$(resolve libzstd "$ZSTD_VERSION")
if [ "$(cache_key)" != "$key" ]; then
  key=$(cache_key)
  prefix=$cache_root/$key
  if [ -f "$prefix/.complete" ]; then
    log "using the cached libraries in $prefix"
    echo "$prefix"
    exit 0
  fi
fi

log "building the libraries into $prefix"
work=$(mktemp -d "$cache_root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
# Installed in place (CMake's package files keep their prefix). Each library leaves a stamp, so
# a run that was stopped goes on with the next one; only .complete makes the folder a cache.
staging=$prefix
mkdir -p "$staging/include" "$staging/lib"

fetch() { # PACKAGE VERSION -> prints the unpacked source folder
  local package=$1 version=$2 dir=$work/src-$1
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$package=$version" >"$dir.log" 2>&1) || { cat "$dir.log" >&2; exit 1; }
  find "$dir" -mindepth 1 -maxdepth 1 -type d
}

cmake_build() { # SOURCE BUILD [CMAKE ARGS...]
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DGATEHOUSE_WINDOWS_DEPS="$staging" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; exit 1; }
  nice -n 10 cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; exit 1; }
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; exit 1; }
}

timed() { # NAME COMMAND...
  if [ -f "$staging/.done-$1" ]; then return; fi
  local start=$SECONDS
  "${@:2}"
  touch "$staging/.done-$1"
  log "$1 built in $((SECONDS - start)) s"
}

build_bzip2() {
  local src
  src=$(fetch bzip2 "$BZIP2_VERSION")
  local objs=()
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    nice -n 10 "$triple-gcc-posix" -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$work/bz-$f.o"
    objs+=("$work/bz-$f.o")
  done
  "$triple-ar" rcs "$staging/lib/libbz2.a" "${objs[@]}"
  cp "$src/bzlib.h" "$staging/include/"
}

build_pugixml() {
  local src
  src=$(fetch pugixml "$PUGIXML_VERSION")
  cmake_build "$src" "$work/build-pugixml" -DPUGIXML_BUILD_TESTS=OFF
}

build_curl() {
  local src
  src=$(fetch curl "$CURL_VERSION")
  # Schannel is Windows' own TLS; every optional feature stays off. Without the two "none"s curl
  # would bake the build machine's certificate paths into the library.
  cmake_build "$src" "$work/build-curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_libcrypto() {
  local src
  src=$(fetch openssl "$OPENSSL_VERSION")
  # Only digests are used. No configuration file is read at start: the built-in folder is one any
  # Windows user may create, and a file there could load code.
  (
    cd "$src"
    ./Configure mingw64 no-shared no-tests no-autoload-config no-engine --cross-compile-prefix="$triple-" \
      CC=gcc-posix --prefix=C:/gatehouse-none --openssldir=C:/gatehouse-none >"$work/openssl.log" 2>&1
    nice -n 10 make -j "$jobs" build_generated libcrypto.a >>"$work/openssl.log" 2>&1
  ) || { tail -n 30 "$work/openssl.log" >&2; exit 1; }
  mkdir -p "$staging/include/openssl"
  cp "$src"/include/openssl/*.h "$staging/include/openssl/"
  cp "$src/libcrypto.a" "$staging/lib/"
}

build_zstd() {
  local src
  src=$(fetch libzstd "$ZSTD_VERSION")
  # The library alone, single-threaded (chunks are compressed side by side by their callers), and
  # without the assembly decoder loop, which is written for ELF.
  cmake_build "$src/build/cmake" "$work/build-zstd" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_CONTRIB=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_MULTITHREAD_SUPPORT=OFF \
    -DZSTD_LEGACY_SUPPORT=OFF -DCMAKE_C_FLAGS=-DZSTD_DISABLE_ASM
}

build_googletest() {
  local src
  src=$(fetch googletest "$GOOGLETEST_VERSION")
  cmake_build "$src" "$work/build-googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

timed bzip2 build_bzip2
timed pugixml build_pugixml
timed googletest build_googletest
timed curl build_curl
timed libcrypto build_libcrypto
timed zstd build_zstd

touch "$staging/.complete"
log "done: $prefix"
echo "$prefix"
