# The guest of scripts/guest.sh, built from Debian packages only and kept in build-guest/
# (sourced by scripts/guest.sh, which sets $root and $out). Sets $kernel and $initrd, and
# defines prepareRoot for the cases that need a Debian root.

# The guest's packages: the kernel, busybox, and the libraries the programs are linked with.
guestPackages=(busybox-static libc6 libstdc++6 libgcc-s1 zlib1g)
# The modules the cases load, with what they depend on (modules.dep decides).
# g_serial asks the kernel for usb_f_acm (through /sbin/modprobe) when it starts.
guestModules=(virtio_pci 9pnet_virtio 9p overlay xhci_pci ftdi_sio cdc_acm dummy_hcd g_serial usb_f_acm)

# Fetches the given packages' candidate versions into build-guest/debs unless there already;
# prints the files.
fetchDebs() {
  mkdir -p "$out/debs"
  local package version file
  for package in "$@"; do
    version=$(apt-cache show --no-all-versions "$package" | sed -n 's/^Version: //p' | head -n 1)
    [[ -n $version ]] || { apt-get update -qq; version=$(apt-cache show --no-all-versions "$package" | sed -n 's/^Version: //p' | head -n 1); }
    file=$(ls "$out/debs/${package}_${version//:/%3a}_"*.deb 2>/dev/null | head -n 1 || true)
    if [[ -z $file ]]; then
      (cd "$out/debs" && apt-get download -qq "$package=$version" 2>/dev/null)
      file=$(ls "$out/debs/${package}_${version//:/%3a}_"*.deb | head -n 1)
    fi
    echo "$file"
  done
}

buildInitramfs() {
  local image
  image=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1)
  [[ -n $image ]] || { apt-get update -qq; image=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1); }
  local debs
  mapfile -t debs < <(fetchDebs "$image" "${guestPackages[@]}")
  local release=${image#linux-image-}
  kernel=$out/vmlinuz-$release
  initrd=$out/initrd.gz
  # Built again when a package, the init script or the module list changes.
  local key
  key=$( (printf '%s\n' "${debs[@]##*/}" "${guestModules[@]}"; cat "$root/scripts/guest/init" "$root/scripts/guest/build.sh") | sha256sum | cut -c1-16)
  if [[ -f $initrd && -f $kernel && $(cat "$out/initrd.key" 2>/dev/null) == "$key" ]]; then return; fi
  local start=$SECONDS unpacked=$out/unpacked tree=$out/initramfs
  rm -rf "$unpacked" "$tree"
  mkdir -p "$unpacked" "$tree"
  local deb
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
  cp "$unpacked/boot/vmlinuz-$release" "$kernel"
  local busybox=$unpacked/bin/busybox modules=lib/modules/$release
  "$busybox" depmod -b "$unpacked" "$release"
  mkdir -p "$tree"/{bin,sbin,dev,proc,sys,lib,lib64,usr/lib,"$modules"}
  cp "$busybox" "$tree/bin/busybox"
  cp -a "$unpacked/lib/x86_64-linux-gnu" "$tree/lib/"
  cp -a "$unpacked/lib64/." "$tree/lib64/"
  cp -a "$unpacked/usr/lib/x86_64-linux-gnu" "$tree/usr/lib/"
  # Each module the cases load and those it needs, as modules.dep lists them.
  local module line path
  for module in "${guestModules[@]}"; do
    line=$(grep -E "(^|/)${module//_/[_-]}\.ko(\.[a-z]+)?:" "$unpacked/$modules/modules.dep" | head -n 1)
    [[ -n $line ]] || { echo "no module $module in $image" >&2; return 1; }
    for path in ${line/:/ }; do
      mkdir -p "$tree/$modules/$(dirname "$path")"
      cp "$unpacked/$modules/$path" "$tree/$modules/$path"
    done
  done
  cp "$unpacked/$modules"/modules.{order,builtin} "$tree/$modules/" 2>/dev/null || true
  "$busybox" depmod -b "$tree" "$release"
  cp "$root/scripts/guest/init" "$tree/init"
  chmod +x "$tree/init"
  (cd "$tree" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$initrd"
  echo "$key" >"$out/initrd.key"
  rm -rf "$unpacked"
  echo "guest initramfs: $(du -h "$initrd" | cut -f1), built in $((SECONDS - start)) s ($image)"
}
buildInitramfs

# ---- The Debian root of the package and Wine cases ---------------------------------------

debianRoot=$out/root
# What the root holds besides a minimal Debian: udev and systemd (the rule is tested by the
# real systemd-udevd), Wine, and what the package needs (installed with it once, then the
# package itself removed again: the guest installs it).
rootPackages=systemd,udev,wine64
debianPackage() { ls "$root"/build-package/packages/pinpadfix_*.deb 2>/dev/null | head -n 1; }
windowsCli=$root/build-windows/pinpadfix-cli.exe
# The Wine prefix in the root, with COM1 and COM2 mapped to the guest's FTDI adapter and
# 16550 (Wine reads HKLM\Software\Wine\Ports; a dosdevices link alone is overwritten).
winePrefix=/opt/pinpadfix-wine

# The archive apt uses here, for debootstrap.
debianMirror() {
  local mirror
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  [[ -n $mirror ]] || mirror=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  echo "$mirror"
}

# Prints why the case cannot run here, or nothing once the root is ready (built when its
# inputs changed: the packages above, the Debian package's dependencies, this file).
prepareRoot() {
  local caseName=$1 deb
  deb=$(debianPackage)
  if [[ -z $deb ]]; then
    echo "no Debian package in build-package/packages (scripts/package.sh builds it; the root holds its dependencies)"
    return
  fi
  if [[ $caseName == wine-* && ! -f $windowsCli ]]; then
    echo "no $windowsCli (scripts/windows.sh builds it)"
    return
  fi
  local key
  key=$( (echo "$rootPackages"; dpkg-deb -f "$deb" Depends; sed -n '/^# ---- The Debian root/,$p' "$root/scripts/guest/build.sh") | sha256sum | cut -c1-16)
  local marker=$debianRoot/.pinpadfix-root
  if [[ -f $marker && $(head -n 1 "$marker") == "$key" ]]; then
    rootNote="the Debian root reused ($(sed -n 2p "$marker"))"
    return
  fi
  local start=$SECONDS log=$out/root.log
  scripts/install-packages.sh debootstrap >&2
  rm -rf "$debianRoot"
  echo "== debootstrap" >"$log"
  debootstrap --variant=minbase --include="$rootPackages" bookworm "$debianRoot" "$(debianMirror)" >>"$log" 2>&1 ||
    { echo "debootstrap failed: $(tail -n 3 "$log")" >&2; return 1; }
  cp /etc/apt/sources.list.d/debian.sources "$debianRoot/etc/apt/sources.list.d/" 2>/dev/null &&
    rm -f "$debianRoot/etc/apt/sources.list"
  cp "$deb" "$debianRoot/tmp/pinpadfix.deb"
  mount --bind /proc "$debianRoot/proc"
  mount --bind /dev "$debianRoot/dev"
  local status=0
  {
    echo "== the package's dependencies"
    chroot "$debianRoot" apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive chroot "$debianRoot" apt-get install -y -qq --no-install-recommends /tmp/pinpadfix.deb &&
      chroot "$debianRoot" dpkg --purge pinpadfix &&
      chroot "$debianRoot" apt-get clean
    echo "== the Wine prefix"
    chroot "$debianRoot" env WINEPREFIX=$winePrefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      sh -c "/usr/lib/wine/wine64 wineboot --init && /usr/lib/wine/wine64 reg add 'HKLM\\Software\\Wine\\Ports' /v COM1 /t REG_SZ /d /dev/ttyUSB0 /f &&
        /usr/lib/wine/wine64 reg add 'HKLM\\Software\\Wine\\Ports' /v COM2 /t REG_SZ /d /dev/ttyS1 /f &&
        /usr/lib/wine/wine64 reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /t REG_SZ /d null /f &&
        /usr/lib/wine/wineserver -w"
  } >>"$log" 2>&1 </dev/null || status=$?
  umount "$debianRoot/dev" "$debianRoot/proc"
  rm -f "$debianRoot/tmp/pinpadfix.deb"
  if ((status)); then echo "the Debian root: $(tail -n 3 "$log")" >&2; return 1; fi
  printf '%s\n%s\n' "$key" "$(du -sh "$debianRoot" | cut -f1)" >"$marker"
  rootNote="the Debian root built in $((SECONDS - start)) s ($(sed -n 2p "$marker"))"
}
