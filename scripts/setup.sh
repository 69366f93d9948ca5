#!/usr/bin/env bash
# Installs from Debian's packages whatever is needed and missing, and generates the locales
# that the tests use. Does nothing when all is there.
#   setup.sh          everything: the build, the tests, the Windows program, the package
#   setup.sh window   only what building and running the window program needs (make run)
#   setup.sh deb      only what the two programs, their package and its checks need (make deb)
set -euo pipefail

# The programs: a compiler, Qt, Qt's translations of its dialogs, a font with Chinese.
packages=(
  build-essential cmake make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  fonts-wqy-microhei
)
# The package and the checks of what it installs: a packager needs no Windows tool chain.
deb_packages=(dpkg-dev fakeroot file lintian desktop-file-utils appstream shared-mime-info man-db
  libglib2.0-bin)
case "${1:-}" in
  window) ;;
  deb) packages+=("${deb_packages[@]}") ;;
  *)
    packages+=("${deb_packages[@]}"
      libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth xdotool x11-utils libxcb1-dev
      # the window's checks: GTK's dialogs through Qt's GTK theme, a screen reader's view
      # (AT-SPI), and a desktop where a program may start a session bus of its own
      qt6-gtk-platformtheme libgtk-3-dev at-spi2-core python3-pyatspi dbus-daemon dbus-x11
      locales mawk
      # bench/assemble.sh: whether the copies of real sources still assemble, with NASM and
      # with GNU as for x86 (binutils, with build-essential) and the cross targets
      nasm binutils-aarch64-linux-gnu binutils-arm-linux-gnueabihf binutils-riscv64-linux-gnu
      # tarvelin.exe and its suites: the Windows cross-compiler, and Wine (64-bit alone)
      g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 googletest wine wine64 icoutils
      # the Windows installer, the zip and its check
      nsis zip unzip
      clang libclang-rt-14-dev
      # the icons, rendered from their scalable art
      librsvg2-bin
      # the power-cut test: loop images of each file system, and a FUSE server of its own
      mount e2fsprogs xfsprogs btrfs-progs fuse3 libfuse3-dev
    )
    ;;
esac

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

[ -n "${1:-}" ] && exit 0

# Locales of the tests: the users' GBK one, a UTF-8 one, and an English one.
need_locale() {
  locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/-//g' | grep -qx "$1"
}
if ! need_locale zh_cn.gbk; then
  as_root localedef -i zh_CN -f GBK zh_CN.GBK
fi
if ! need_locale zh_cn.utf8; then
  as_root localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
if ! need_locale en_us.utf8; then
  as_root localedef -i en_US -f UTF-8 en_US.UTF-8
fi
