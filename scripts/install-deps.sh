#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build, the tests and the benchmarks use.
# Idempotent: a second run installs nothing. Run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  # toolchain (lld links the test programs several times faster than the default linker)
  build-essential g++ cmake ninja-build ccache pkg-config git lld
  # the ThreadSanitizer tree's compiler and its sanitizer runtimes (scripts/test.sh); llvm-19
  # holds the symbolizer the runtime looks for (llvm-symbolizer-19): without it a report names no
  # function, so scripts/tsan.supp's entries match nothing and a known benign race fails the run
  clang-19 libclang-rt-19-dev llvm-19
  # the formatter scripts/check-format.sh holds the tree to
  clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # embedded server and kit libraries
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev
  libboost-regex-dev libboost-locale-dev libboost-date-time-dev libboost-iostreams-dev
  libssl-dev libcurl4-openssl-dev libsqlite3-dev sqlite3 libsoci-dev
  libxml2-dev zlib1g-dev libminizip-dev
  libfreeimage-dev libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  nlohmann-json3-dev libspdlog-dev liburiparser-dev
  # the playback stand-in: libavformat reads media, libavcodec decodes its first video frame
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libicu-dev  # the app's full and long date styles
  # the desktop's media keys and now-playing display (sd-bus); the tests start a private bus
  libsystemd-dev dbus-daemon
  # test-only HTTP fakes, message catalogs; the openssl tool makes the tests' certificates and
  # unzip lists the debug archive
  libcpp-httplib-dev gettext openssl unzip
  ffmpeg  # makes and reads the real media file a test plays
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
