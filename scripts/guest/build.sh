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

debianRoot=$out/root
prepareRoot() {
  echo "not built yet"
}
