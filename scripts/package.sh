#!/usr/bin/env bash
# The Debian packages: installs what building them needs (as root), builds with the package
# preset (build-package/, installed under /usr, hardened), makes pinpadfix_*.deb and
# pinpadfix-sim_*.deb with cpack in build-package/packages/, checks them and the menu files
# with lintian, desktop-file-validate and appstreamcli, writes SHA256SUMS of the packages
# beside them, and checks that a second build from another folder gives the same bytes
# (scripts/check-reproducible.sh): the same commit makes the same packages in any folder on
# any day (SOURCE_DATE_EPOCH, the last commit's time unless set). Exits non-zero when a step
# fails or a check reports anything that is not overridden.
#
#   scripts/package.sh [CMAKE OPTIONS]   e.g. -DPINPAD_PACKAGE=/path/to/ZURODUR430A.zip to
#                                         package the real software instead of the stand-in
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# Every date in the packages (file times, the manual pages) from the commit, not the clock.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
# dpkg-dev and file: cpack computes the packages' library dependencies with dpkg-shlibdeps
# on the files that file(1) calls ELF executables.
scripts/install-packages.sh dpkg-dev file help2man lintian desktop-file-utils appstream

cmake --preset package "$@" >/dev/null
cmake --build --preset package
rm -rf build-package/packages
cpack --preset package

debs=(build-package/packages/*.deb)
echo "== lintian"
# Errors and warnings fail the script; informational and pedantic tags are shown only.
lintian --fail-on error,warning --display-info --pedantic "${debs[@]}"

echo "== desktop-file-validate, appstreamcli"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x build-package/packages/pinpadfix_*.deb "$unpacked"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
ls -l "${debs[@]}"
(cd build-package/packages && sha256sum -- *.deb >SHA256SUMS && cat SHA256SUMS)
echo "== the same packages from a second build in another folder"
scripts/check-reproducible.sh package "$@"
