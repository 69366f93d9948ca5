#!/usr/bin/env bash
# Installs from Debian's packages whatever the build and the tests need and is missing, and
# generates the locales that the tests use. Does nothing when all is there.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth xdotool x11-utils libxcb1-dev
  fonts-wqy-microhei
  locales mawk
  # tarvelin.exe and its suites: the Windows cross-compiler, and Wine (64-bit alone) to run them
  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 googletest wine wine64 icoutils
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

# Locales of the tests: the users' GBK one and a UTF-8 one.
need_locale() {
  locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/-//g' | grep -qx "$1"
}
if ! need_locale zh_cn.gbk; then
  as_root localedef -i zh_CN -f GBK zh_CN.GBK
fi
if ! need_locale zh_cn.utf8; then
  as_root localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
