#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# With --package: only what building the program and its Debian package needs
# (`make package`), none of the test packages (compositors, panels, terminals,
# portals, which would also take over the desktop's portal). With --fuzz: what
# `make fuzz` needs beyond them (clang and its runtime libraries: libFuzzer,
# sanitizers). With --agents: what `make test-agents` needs (tmux, strace to
# read the wire, sqlite3 for Codex's own databases; Node.js and npm unless a
# node is already there).
set -euo pipefail

# The program, its manual page (help2man) and its package (dpkg-shlibdeps, file).
build_packages=(
  cmake ninja-build g++ make pkg-config
  libsqlite3-dev libsimdjson-dev nlohmann-json3-dev libicu-dev
  libcurl4-openssl-dev libwebp-dev libsystemd-dev libboost-dev
  qt6-base-dev qt6-svg-dev libgl-dev
  libxcb1-dev libxcb-xkb-dev libxau-dev libxkbcommon-dev libxkbcommon-x11-dev
  help2man dpkg-dev file
)

if [ "${1:-}" = "--package" ]; then
  packages=("${build_packages[@]}")
elif [ "${1:-}" = "--fuzz" ]; then
  packages=(clang libclang-rt-dev)
elif [ "${1:-}" = "--agents" ]; then
  packages=(tmux strace sqlite3 libnss-wrapper)
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
  fi
else
  packages=(
    "${build_packages[@]}"
    libgtest-dev libgmock-dev libbenchmark-dev
    libnss-wrapper sqlite3 locales fonts-dejavu-core
    desktop-file-utils libglib2.0-bin
    xvfb xauth openbox trayer xdotool x11-xkb-utils x11-utils dbus-x11 dbus-daemon dbus-bin
    lxqt-panel haskell-gtk-sni-tray-utils systemd
    dunst xterm tmux konsole openssh-client openssh-server
    weston xwayland sway grim qt6-wayland
    xdg-desktop-portal xdg-desktop-portal-kde libkf5globalaccel-bin kwin-wayland
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# The tests start sshd themselves, each a private one: the package's own
# service is neither started by the installation nor left enabled.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [[ " ${missing[*]} " == *" openssh-server "* ]] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ -n "$own_policy" ]; then $sudo rm -f "$policy"; fi
if [[ " ${missing[*]} " == *" openssh-server "* ]]; then
  $sudo systemctl disable ssh.service ssh.socket >/dev/null 2>&1 || true
  $sudo update-rc.d -f ssh remove >/dev/null 2>&1 || true
fi
