#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Idempotent: packages already present are not touched, so a second run is quick.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libssl-dev zlib1g-dev libsodium-dev libcurl4-openssl-dev
  libfmt-dev libre2-dev libhowardhinnant-date-dev libbrotli-dev
  libtomlplusplus-dev
  curl python3
  python3-botocore ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev xvfb webkit2gtk-driver xauth
  awscli python3-boto3 python3-jsonschema
  minisign openssl
  libnghttp2-dev
  libmozjs-102-dev libxlsxwriter-dev python3-openpyxl
  chromium
  wrk
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # The editor's key and mapped-field signs are emoji: without such a font the windows draw boxes.
  fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
