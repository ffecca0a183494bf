#!/bin/bash
# Installs what the build and the tests need on Debian 12. As root it runs
# apt-get itself; otherwise it stops and prints the exact line to run.
set -euo pipefail

# Debian packages the project needs, all for the host architecture: the
# 32-bit build uses gcc's multilib runtime (including the 32-bit sanitizer
# libraries), and GoogleTest is built from its source package. The board
# build (build/arm) compiles the portable code with the Cortex-M33 cross
# compiler and its newlib C and C++ libraries. python3-msgpack is the peer
# the msgpack tests exchange data with, under Debian's /usr/bin/python3.
PACKAGES=(
  cmake make g++ g++-multilib clang python3
  googletest
  dosfstools mtools
  python3-msgpack
  gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

line="apt-get install -y ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >&2
else
  echo "setup: missing Debian packages; run as root:" >&2
  echo "  sudo apt-get update && sudo $line" >&2
  exit 1
fi
