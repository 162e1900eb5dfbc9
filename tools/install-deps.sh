#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# nothing when they are all present already. Run as root or with sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libssl-dev libgtest-dev libgmock-dev
  qt6-base-dev nlohmann-json3-dev libsystemd-dev
  qt6-translations-l10n  # Qt's own texts in French: qtbase_fr.qm
  fonts-dejavu-core fonts-symbola fonts-noto-core
  dosfstools util-linux dbus-daemon
  # The tests on the file systems people back up to: FAT32, exFAT and NTFS
  # images through FUSE, ext4 and XFS images on loop devices.
  fuse3 fusefat exfat-fuse exfatprogs ntfs-3g e2fsprogs xfsprogs
  xvfb xauth  # the window on a real X screen at laptop sizes
  rsync time  # bench/run.sh: the anchors, and the peak memory of each run
  openssl python3  # the update tests: a certificate authority and an HTTPS server of their own
  strace  # the command line's tests on a slow disk: each forcing to disk delayed
)
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
