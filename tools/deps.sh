#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Nerith TOLM.
# Quiet when everything is present; refreshes the package lists only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  lld  # links the test programs several times faster than the system linker
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev
  libssl-dev openssl zlib1g-dev libicu-dev libcurl4-openssl-dev libsecret-1-dev libbrotli-dev
  dbus-daemon gnome-keyring  # a private Secret Service for the key store's tests
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  xvfb xauth dbus-x11
  # The reader's window test sets and reads the desktop clipboard as another program would; the one-copy
  # window test finds and closes the window in which a refused second copy says why.
  xclip xdotool
  # The end-to-end window test: a session bus of its own and a Spanish locale compiled on the spot.
  dbus-bin locales
  # The accessibility window test: the accessibility bus and a client of it (Python with libatspi's bindings).
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # The web view plays media through GStreamer: playback, WAV and the automatic audio sink (which plays in
  # silence where the machine has no sound device), and the decoders of the most common recordings, AAC
  # (M4A) and H.264 (MP4), which only the libav plugins hold.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # The media window tests make AAC and H.264 recordings at test time: gst-launch-1.0 with libav's AAC
  # encoder and x264enc (the "ugly" set).
  gstreamer1.0-tools gstreamer1.0-plugins-ugly
  librsvg2-bin hyphen-es hyphen-en-us
  # The export tests read exported references with the real readers: bibtex, biber and pdflatex (with the
  # Latin Modern fonts), and pdftotext to read back what pdflatex typeset.
  biber texlive-binaries texlive-latex-base lmodern poppler-utils
  # They also typeset the links with the styles people use: plainurl.bst and biblatex (texlive-bibtex-extra),
  # and etoolbox, which biblatex loads (texlive-latex-recommended); hyperref comes with texlive-latex-base.
  texlive-bibtex-extra texlive-latex-recommended
  # The fuzz targets: clang with libFuzzer and the sanitizers' runtime (clang 19 is the first whose C++23
  # mode takes GCC 12's <expected>), and llvm-symbolizer for readable reports.
  clang-19 libclang-rt-19-dev llvm-19
)
# Node.js with npm builds the page and fetches the pinned llama.cpp; a machine that already has npm keeps
# its own.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
