#!/usr/bin/env bash
# make-initramfs.sh BUILD_DIR KERNEL_VERSION OUTPUT
#
# The machine's whole root file system as an initramfs: busybox for the
# shell and its tools, kmod for the module tools (lsmod, modprobe, rmmod),
# the kernel's IPMI and USB network modules with their dependencies, the
# test program with the library and every shared library they load, and an
# init that runs the test program and powers the machine off.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
build=$(cd "$1" && pwd)
kver=$2
out=$3
moddir=/lib/modules/$kver

root=$(mktemp -d "${TMPDIR:-/tmp}/zep-vmroot.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,proc,sys,dev,tmp,etc,opt/zep,lib/modules/"$kver"}

# Copies a file to the same path under the root (following links, keeping
# the link name).
put() {
    local src=$1
    mkdir -p "$root$(dirname "$src")"
    cp -L "$src" "$root$src"
}

# A program or library and every shared library it needs.
put_with_libs() {
    local file=$1 lib
    put "$file"
    for lib in $(ldd "$file" 2>/dev/null | grep -oE '/[^ ]+' | sort -u); do
        [ -e "$root$lib" ] || put "$lib"
    done
}

put_with_libs /bin/busybox
for applet in sh mount umount mkdir cat echo grep sleep poweroff dmesg ls uname rm sync tail head ip sed; do
    ln -sf busybox "$root/bin/$applet"
done
put_with_libs "$(command -v kmod)"
for tool in lsmod modprobe rmmod insmod modinfo; do
    ln -sf "$(command -v kmod)" "$root/sbin/$tool"
done

# The test program and the library under test live at a fixed path,
# /opt/zep, whatever the build directory's path is: that path may not be
# reachable in the machine (a clone under /tmp lies beneath the tmpfs the
# init mounts there). The loader finds the library through the root's
# cache, which names /opt/zep/lib; system libraries keep their paths.
guest=$build/tests/extra-vm/zep-vmguest
cp -L "$guest" "$root/opt/zep/zep-vmguest"
mkdir -p "$root/opt/zep/lib"
for lib in $(ldd "$guest" | grep -oE '/[^ ]+' | sort -u); do
    case "$lib" in
        /lib/* | /lib64/* | /usr/lib/* | /usr/lib64/*) [ -e "$root$lib" ] || put "$lib" ;;
        *) cp -L "$lib" "$root/opt/zep/lib/" ;;
    esac
done
# libcurl is loaded at run time by the library.
curl_lib=$(ldconfig -p | grep -oE '/[^ ]*libcurl\.so\.4$' | head -1 || true)
if [ -z "$curl_lib" ]; then
    echo "make-initramfs: no libcurl.so.4 in the loader cache (package libcurl4)" >&2
    exit 1
fi
put_with_libs "$curl_lib"

# The library finds libcurl through "ldconfig -p": the tool and a cache of
# the root's own libraries (the test program's included).
cp /sbin/ldconfig "$root/sbin/ldconfig"
mkdir -p "$root/etc"
printf '/opt/zep/lib\n/lib/x86_64-linux-gnu\n/usr/lib/x86_64-linux-gnu\n' >"$root/etc/ld.so.conf"
ldconfig -r "$root"

# Modules and what they depend on.
declare -A seen=()
add_module() {
    local name=$1 path dep
    [ -n "${seen[$name]:-}" ] && return 0
    seen[$name]=1
    path=$(modinfo -k "$kver" -n "$name" 2>/dev/null) || { echo "no module $name for $kver" >&2; return 1; }
    [ "$path" = "(builtin)" ] && return 0
    mkdir -p "$root$(dirname "$path")"
    cp "$path" "$root$path"
    for dep in $(modinfo -k "$kver" -F depends "$name" | tr ',' ' '); do
        add_module "$dep"
    done
}
for m in ipmi_msghandler ipmi_devintf ipmi_si xhci_pci xhci_hcd usbnet cdc_ether rndis_host; do
    add_module "$m"
done
for f in modules.builtin modules.builtin.modinfo modules.order; do
    [ -e "$moddir/$f" ] && cp "$moddir/$f" "$root$moddir/$f"
done
depmod -b "$root" "$kver"

cat >"$root/init" <<'INIT'
#!/bin/sh
export PATH=/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
echo "ZEPVM-BOOTED $(uname -r)"
if grep -q "zepvm.usb=1" /proc/cmdline; then
    for m in xhci_pci usbnet cdc_ether rndis_host; do modprobe "$m"; done
fi
cd /tmp
/opt/zep/zep-vmguest --gtest_color=no
rc=$?
echo "---- kernel messages of the IPMI and USB drivers ----"
dmesg | grep -iE "ipmi|usb|cdc|rndis" | tail -60
echo "ZEPVM-RESULT $rc"
sync
poweroff -f
INIT
chmod +x "$root/init"

(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$out"
