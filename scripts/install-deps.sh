#!/usr/bin/env bash
# The one list of Debian packages the project needs, by profile:
#   run    what building and running need
#   test   run + test tools and test peers
#   bench  test + benchmark peers (never linked into the product)
# Installs only what is missing; runs apt-get update at most once; uses sudo when not root.
set -euo pipefail

profile=${1:-run}

run_pkgs=(
  build-essential cmake ninja-build pkg-config git
  python3.11 python3.11-dev
  libsdl2-dev libstb-dev
  libcurl4-openssl-dev ca-certificates libsecret-1-dev libssl-dev
  libfreetype-dev libasound2-dev csound-soundfont
  fonts-open-sans fonts-dejavu-core fonts-noto-color-emoji xfonts-base xfonts-75dpi xfonts-terminus
  tango-icon-theme cc65
  libxbyak-dev
)
test_pkgs=(
  libgtest-dev libgmock-dev
  python3-pytest python3-numpy python3-scipy python3-pil
  xvfb xauth xdotool sox libsndfile1-dev
  clang libclang-rt-14-dev
  openssl dbus-daemon dbus-bin gnome-keyring libsecret-tools
  openssh-server openssh-client python3-cryptography procps
  binutils-riscv64-unknown-elf gcc-riscv64-unknown-elf qemu-user-static
  libvterm0 tmux vim-tiny less python3-hypothesis
  libtinygltf-dev assimp-testmodels libosmesa6-dev
  fceux
  python3-mido python3-rtmidi alsa-utils
)
bench_pkgs=(
  libbenchmark-dev libpixman-1-dev
  libfluidsynth-dev hexter dssi-dev
  libopencv-imgproc-dev
)

case "$profile" in
  run)   want=("${run_pkgs[@]}") ;;
  test)  want=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  bench) want=("${run_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  list)  printf '%s\n' "${run_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}"; exit 0 ;;
  *) echo "usage: $0 [run|test|bench|list]" >&2; exit 2 ;;
esac

# hexter is a test peer only (its DX7 voice packing and banks): unpacked into a
# cache folder, never installed (that would pull in JACK and GTK 2).
if [ "$profile" != run ]; then
  hexter_dir=${XDG_CACHE_HOME:-$HOME/.cache}/vorpa/hexter
  if [ ! -f "$hexter_dir/usr/lib/dssi/hexter.so" ]; then
    tmp=$(mktemp -d)
    (cd "$tmp" && apt-get download -q hexter && mkdir -p "$hexter_dir" &&
      dpkg-deb -x hexter_*.deb "$hexter_dir") || echo "install-deps: hexter not fetched" >&2
    rm -rf "$tmp"
  fi
fi

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# openssh-server is only a test peer, started by the tests themselves: its
# system service stays off.
case " ${missing[*]} " in
  *" openssh-server "*)
    $sudo systemctl disable --now ssh.service >/dev/null 2>&1 || true
    $sudo update-rc.d ssh disable >/dev/null 2>&1 || true
    $sudo service ssh stop >/dev/null 2>&1 || true ;;
esac
