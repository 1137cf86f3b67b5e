#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (as root), skipping what is there.
# fonts-dejavu-extra: the condensed face that stands in for Tahoma in the window.
# udev: udevadm, with which the serial-port rule is tested.
# ccache: every preset compiles through it (CMakePresets.json, preset "cached").
# libjs-chart.js: Chart.js, which pinpadfix-cli's report page carries (cmake/chartjs.cmake).
set -euo pipefail
exec "$(dirname "$0")/install-packages.sh" cmake ninja-build ccache g++ pkg-config libgtest-dev qt6-base-dev \
  fonts-dejavu-extra clang libclang-rt-14-dev python3 libcli11-dev nlohmann-json3-dev udev zlib1g-dev libjs-chart.js
