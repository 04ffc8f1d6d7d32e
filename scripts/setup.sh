#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Idempotent: it runs
# apt-get only when something is missing and says what it installs.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev libzstd-dev
  libxml2-dev libxslt1-dev libarchive-dev
  libkrb5-dev gss-ntlmssp
  qt6-base-dev libgl-dev
  nlohmann-json3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nginx tinyproxy python3 python3-pyftpdlib openssl gzip curl
  xvfb xauth xdotool imagemagick groff-base
  minisign
  doxygen dpkg-dev file systemd
  clang libclang-rt-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

# The packaged servers may start themselves on install. They are left alone, as is every other
# process of the machine: the tests run their own instances on free loopback ports and stop
# them by their process ids.
echo "setup: done"
