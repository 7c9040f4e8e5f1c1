#!/usr/bin/env bash
# Prepares, once, what scripts/vm/run.sh boots: Debian's own kernel (the image package that
# linux-image-amd64 depends on, fetched with apt-get download and unpacked, not installed) and a
# small initramfs of busybox-static, the modules for the shared folders and the USB gadget stack,
# and scripts/vm/init. Prints the folder that holds vmlinuz and initramfs.gz. The cache keeps the
# package (70 MB), the kernel and the initramfs, not the unpacked modules.
#
# The cache is $TAVOLIN_VM_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/tavolin-vm. A kernel that
# Debian has replaced is fetched again; without the package lists (no apt-get update yet, or no
# network) the kernel cached last is used.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${TAVOLIN_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavolin-vm}"
busybox=/bin/busybox

# The modules the init script loads; their dependencies come along.
modules=(virtio_pci 9pnet_virtio 9p configfs usbhid hid_generic libcomposite usb_f_hid dummy_hcd)

say() { echo "vm: $*" >&2; }

if [ ! -x "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
  say "needs the static busybox of the package busybox-static (scripts/install-deps.sh installs it)"
  exit 1
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

package="$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ { print $2; exit }')" || true
if [ -n "$package" ]; then
  version="$(apt-cache policy "$package" | awk '/Candidate:/ { print $2 }')"
  kernel_dir="$cache/$package-$version"
else
  kernel_dir="$(ls -d "$cache"/linux-image-* 2>/dev/null | sort -V | tail -n 1)" || true
  if [ -z "$kernel_dir" ]; then
    say "apt-cache knows no linux-image-amd64: run apt-get update first"
    exit 1
  fi
  say "apt-cache knows no linux-image-amd64; using the kernel cached in $kernel_dir"
fi

if [ ! -f "$kernel_dir/package.deb" ]; then
  say "fetching $package $version into $kernel_dir"
  rm -rf "$kernel_dir"
  mkdir -p "$kernel_dir"
  download="$(mktemp -d "$cache/download.XXXXXX")"
  # Fetched as this user (apt would otherwise try its own, which cannot reach a private cache).
  (cd "$download" &&
    apt-get download -q -o APT::Sandbox::User="$(id -un)" "$package=$version" >&2)
  mv "$download"/*.deb "$kernel_dir/package.deb"
  rm -rf "$download"
  # The kernels Debian has replaced are not booted again.
  find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' ! -path "$kernel_dir" \
    -exec rm -rf {} +
fi

# The package is unpacked (not installed) when the init script or the module list changed.
stamp="$(cat "$here/init" "$0" | sha256sum | cut -c1-16)"
initramfs="$kernel_dir/initramfs-$stamp.gz"
if [ ! -f "$initramfs" ]; then
  say "unpacking the kernel and making the initramfs"
  work="$(mktemp -d "$cache/work.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  dpkg-deb -x "$kernel_dir/package.deb" "$work/tree"
  release="$(ls "$work/tree/lib/modules")"
  tree_modules="$work/tree/lib/modules/$release"
  cp "$work/tree/boot/vmlinuz-$release" "$kernel_dir/vmlinuz"
  # The package leaves modules.dep to depmod at install time; busybox's depmod makes it here.
  "$busybox" depmod -b "$work/tree" "$release"
  staging="$work/initramfs"
  mkdir -p "$staging"/{bin,dev,proc,sys,share,newroot,lib/modules/"$release"}
  cp "$busybox" "$staging/bin/busybox"
  for applet in sh mount umount mkdir modprobe chroot poweroff cat echo stty ip; do
    ln -s busybox "$staging/bin/$applet"
  done
  cp "$here/init" "$staging/init"
  chmod 755 "$staging/init"
  declare -A wanted=()
  for module in "${modules[@]}"; do
    # Module names say "_" where file names may say "-" (hid_generic is hid-generic.ko).
    line="$(grep -E "(^|/)${module//[-_]/[-_]}\.ko:" "$tree_modules/modules.dep")" || {
      say "the kernel has no module $module"
      exit 1
    }
    for file in ${line/:/}; do wanted[$file]=1; done
  done
  for file in "${!wanted[@]}"; do
    mkdir -p "$staging/lib/modules/$release/$(dirname "$file")"
    cp "$tree_modules/$file" "$staging/lib/modules/$release/$file"
  done
  cp "$tree_modules"/modules.{order,builtin} "$staging/lib/modules/$release/"
  "$busybox" depmod -b "$staging" "$release"
  (cd "$staging" && find . | sort | "$busybox" cpio -o -H newc 2>/dev/null) |
    gzip -9 >"$initramfs.part"
  mv "$initramfs.part" "$initramfs"
  # Older initramfs images of this kernel are no longer used.
  find "$kernel_dir" -maxdepth 1 -name 'initramfs-*.gz' ! -path "$initramfs" -delete
fi
ln -sf "$(basename "$initramfs")" "$kernel_dir/initramfs.gz"
echo "$kernel_dir"
