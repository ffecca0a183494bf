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
# Libraries the simulated board links come in their 32-bit (:i386) build,
# which needs the i386 architecture enabled in dpkg: FUSE for the host's view
# of the USB drive, mbedTLS for TLS and hashes. toml++ reads the bench's
# wiring file (header only). sigrok-cli decodes the pin and bus traces, the
# websockets package is a peer for the web-socket console. openssl, curl and
# ca-certificates are the peers and the root certificates of the crypto and
# TLS tests (the firmware's certificate bundle is made from ca-certificates).
# nodejs checks the syntax of the web workflow's page scripts; Chromium with
# its WebDriver and Selenium open those pages in a real browser.
PACKAGES=(
  cmake make g++ g++-multilib clang python3 pkg-config
  googletest
  dosfstools mtools
  python3-msgpack python3-websockets
  gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib
  fuse3 libfuse3-dev:i386
  libmbedtls-dev:i386
  libtomlplusplus-dev
  sigrok-cli
  openssl curl ca-certificates
  nodejs chromium chromium-driver python3-selenium
)

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
  exit 0
fi

line="sudo apt-get update && sudo apt-get install -y ${missing[*]}"
if [ $need_i386 -eq 1 ]; then
  line="sudo dpkg --add-architecture i386 && $line"
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  if [ $need_i386 -eq 1 ]; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >&2
else
  echo "setup: missing Debian packages; run as root:" >&2
  echo "  $line" >&2
  exit 1
fi
