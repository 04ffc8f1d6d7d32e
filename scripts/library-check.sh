#!/usr/bin/env bash
# The suite as its users get it, checked end to end: the package build is installed into a
# temporary prefix; the examples are built against that copy (find_package, then pkg-config),
# against an installed static build, and once more with the suite's tree added to their build
# (add_subdirectory); each runs against a private nginx on 127.0.0.1 serving the demo update
# site, signed here. Then the Debian package is installed into a scratch root, and nvget --version
# runs from there. Any missing file, failed build or wrong answer fails the check.
#
#   scripts/library-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/serve-site.sh
jobs=${NV_JOBS:-$(nproc)}
work=$(pwd)/build/library-check
rm -rf "$work"
mkdir -p "$work"
fail() { echo "library-check: FAILED: $*" >&2; exit 1; }
step() { echo "library-check: $*"; }
# run LOG COMMAND...: the command's output goes to LOG, whose end is shown when it fails.
run() {
  local log=$work/$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "$*"; }
}

step "building the package"
run package.log bash scripts/package.sh
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || fail "scripts/package.sh made no package"

step "installing into a temporary prefix"
prefix=$work/prefix
run install.log cmake --install build/package --prefix "$prefix"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build/package/CMakeCache.txt)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
for file in include/norvane/download/nvDownLoader.h include/norvane/webupdate/nvWebUpdate.h \
    include/norvane/platform/nvExport.h include/norvane/nvSuiteVersion.h \
    "$libdir"/cmake/NorvaneSuite/NorvaneSuiteConfig.cmake \
    "$libdir"/cmake/NorvaneSuite/NorvaneSuiteConfigVersion.cmake \
    "$libdir"/cmake/NorvaneSuite/NorvaneSuiteTargets.cmake "$libdir"/pkgconfig/norvane-suite.pc \
    "$libdir"/libnorvane_platform.so.$version "$libdir"/libnorvane_webupdate.so \
    bin/nvget bin/nvgrab bin/nvupdate bin/nvupdatedemo share/man/man1/nvget.1 \
    share/bash-completion/completions/nvupdate lib/systemd/system/nvupdate.timer; do
  [ -e "$prefix/$file" ] || fail "the installation lacks $file"
done
# One project folder in include/, nothing of the tree's other folders.
[ "$(ls "$prefix/include")" = norvane ] || fail "include/ holds more than norvane/: $(ls "$prefix/include")"
soname=$(objdump -p "$prefix/$libdir/libnorvane_download.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libnorvane_download.so.$version" ] || fail "libnorvane_download.so has the SONAME '$soname'"
# Hidden visibility: the libraries are compiled so that only what NV_EXPORT marks is exported,
# and the public classes are.
# (Each output is read whole first: grep -q ending a pipe early would fail its writer.)
command=$(grep '"file": ".*/src/norvane/download/nvDownLoader.cpp"' -B3 build/package/compile_commands.json)
grep -q -- '-fvisibility=hidden' <<<"$command" || fail "the download library is not compiled with hidden visibility"
symbols=$(nm -D --defined-only -C "$prefix/$libdir/libnorvane_download.so")
grep -q 'nv::TnvDownLoader::TnvDownLoader' <<<"$symbols" || fail "TnvDownLoader is not exported"

step "building the examples against it (find_package)"
run find-configure.log cmake -S examples -B "$work/find" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
run find-build.log cmake --build "$work/find" -j"$jobs"
# The version file refuses a version the installation is not.
mkdir -p "$work/too-new"
cat > "$work/too-new/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(too_new LANGUAGES CXX)
find_package(NorvaneSuite 0.2 REQUIRED)
CMAKE
if cmake -S "$work/too-new" -B "$work/too-new/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/too-new.log" 2>&1; then
  fail "find_package(NorvaneSuite 0.2) accepted version $version"
fi
grep -q 'compatible with requested version "0.2"' "$work/too-new.log" \
  || fail "find_package(NorvaneSuite 0.2) failed for another reason: $(tail -n 5 "$work/too-new.log")"

step "building an example against it (pkg-config)"
mkdir -p "$work/pkg-config"
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs norvane-suite) \
  || fail "pkg-config does not find norvane-suite"
# shellcheck disable=SC2086
run pkg-config-build.log g++ -std=c++20 -o "$work/pkg-config/download_progress" examples/download_progress.cpp \
  $flags -Wl,-rpath,"$prefix/$libdir"

step "building the examples against static libraries (find_package finds their dependencies)"
run static-configure.log cmake -S . -B "$work/static-build" -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF \
  -DNV_BUILD_TOOLS=OFF -DNV_BUILD_APP=OFF
run static-build.log cmake --build "$work/static-build" -j"$jobs"
run static-install.log cmake --install "$work/static-build" --prefix "$work/static-prefix"
static_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/static-build/CMakeCache.txt")
[ -f "$work/static-prefix/$static_libdir/libnorvane_webupdate.a" ] || fail "the static build installed no libnorvane_webupdate.a"
run static-configure-examples.log cmake -S examples -B "$work/static" -DCMAKE_PREFIX_PATH="$work/static-prefix" \
  -DCMAKE_BUILD_TYPE=Release
run static-build-examples.log cmake --build "$work/static" -j"$jobs"

step "building the examples with the suite's tree (add_subdirectory)"
run subdirectory-configure.log cmake -S examples/subdirectory -B "$work/subdirectory" -DCMAKE_BUILD_TYPE=Release
run subdirectory-build.log cmake --build "$work/subdirectory" -j"$jobs"
grep -q '^NV_BUILD_TESTS:BOOL=OFF' "$work/subdirectory/CMakeCache.txt" || fail "tests are on inside another project"
[ ! -e "$work/subdirectory/norvane/src/tools/nvget" ] || fail "the tools were built inside another project"

step "serving the signed demo site"
site=$work/site
mkdir -p "$site" "$work/keys"
cp demo/webupdate.xml demo/update2.tar.gz demo/update3.tar.gz "$site/"
run hash.log build/package/src/tools/nvupdate hash "$site/webupdate.xml"
minisign -G -W -f -p "$work/keys/demo.pub" -s "$work/keys/demo.key" >/dev/null
minisign -S -s "$work/keys/demo.key" -m "$site/webupdate.xml" >/dev/null
minisign -G -W -f -p "$work/keys/other.pub" -s "$work/keys/other.key" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nginx_pid=""
trap 'if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi' EXIT
serve_site "$work/nginx" "$site" "$port" </dev/null || fail "nginx did not start"
url=http://127.0.0.1:$port

step "running the examples"
for build in find static subdirectory pkg-config; do
  program=$work/$build/download_progress
  [ -x "$program" ] || program=$work/$build/examples/download_progress
  out=$work/$build-update2.tar.gz
  "$program" "$url/update2.tar.gz" "$out" >"$work/$build-download.log" || fail "$build: download_progress failed"
  cmp -s "$out" demo/update2.tar.gz || fail "$build: the downloaded file differs from the served one"
  size=$(stat -c %s demo/update2.tar.gz)
  grep -q "^progress $size of $size\$" "$work/$build-download.log" || fail "$build: no progress up to $size bytes"
  grep -q "^downloaded $size bytes with suite $version\$" "$work/$build-download.log" || fail "$build: wrong summary"
done
for build in find static subdirectory; do
  program=$work/$build/check_updates
  [ -x "$program" ] || program=$work/$build/examples/check_updates
  mkdir -p "$work/$build-updates" "$work/$build-refused"
  "$program" "$url/webupdate.xml" "$work/keys/demo.pub" "$work/$build-updates" >"$work/$build-check.log" \
    || fail "$build: check_updates refused the list signed by its key"
  for update in 2 3; do
    grep -q "^update $update $url/update$update.tar.gz\$" "$work/$build-check.log" \
      || fail "$build: check_updates did not find update $update: $(cat "$work/$build-check.log")"
  done
  if "$program" "$url/webupdate.xml" "$work/keys/other.pub" "$work/$build-refused" >"$work/$build-refused.log" 2>&1; then
    fail "$build: check_updates accepted a list that another key signed"
  fi
  ! grep -q '^update' "$work/$build-refused.log" || fail "$build: a refused list offered updates"
done

step "installing the package into a scratch root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/tmp"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libcurl4' <<<"$depends" || fail "the package's dependencies were not computed: '$depends'"
# The root holds nothing but the package: the dependencies are the system's, named by Depends.
run dpkg.log dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null -i "$deb"
for file in usr/bin/nvget usr/bin/nvupdatedemo usr/share/man/man1/nvgrab.1 \
    usr/share/bash-completion/completions/nvget usr/include/norvane/download/nvDownLoader.h \
    usr/lib/systemd/system/nvupdate.service \
    "usr/$libdir/cmake/NorvaneSuite/NorvaneSuiteConfig.cmake"; do
  [ -e "$root/$file" ] || fail "the installed package lacks /$file"
done
if [ "$(id -u)" -eq 0 ]; then
  # A chroot: the package's programs and libraries, with copies of the system libraries they
  # need besides (what Depends installs on a real system).
  for program in "$root/usr/bin/nvget"; do
    LD_LIBRARY_PATH="$root/usr/$libdir" ldd "$program" | awk '/=> \// {print $3} /^[ \t]*\// {print $1}' |
      while read -r library; do
        case "$library" in "$root"/*) continue ;; esac
        mkdir -p "$root$(dirname "$library")"
        cp -L "$library" "$root$library"
      done
  done
  said=$(chroot "$root" /usr/bin/nvget --version) || fail "nvget --version failed in the scratch root"
else
  said=$(LD_LIBRARY_PATH="$root/usr/$libdir" "$root/usr/bin/nvget" --version) \
    || fail "nvget --version failed from the scratch root"
fi
[ "$(head -n 1 <<<"$said")" = "nvget $version" ] || fail "nvget --version said: $said"
step "all checks passed"
