#!/usr/bin/env bash
# run-vm-test.sh BUILD_DIR [zep-vmhost options]
#
# Builds the machine's initramfs from BUILD_DIR (a plain build with
# zep-vmguest and zep-vmhost) and the kernel of linux-image-amd64 (else the
# newest one in /lib/modules with the modules it needs), then
# boots it under QEMU with the controller of zep-vmhost.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-vm-test.sh BUILD_DIR [options]}" && pwd)
shift
export PATH="$PATH:/usr/sbin:/sbin"
# usable KERNEL_VERSION: its image is in /boot and it has every module the
# machine needs.
usable() {
    local m
    [ -r "/boot/vmlinuz-$1" ] || return 1
    for m in ipmi_msghandler ipmi_devintf ipmi_si xhci_pci usbnet cdc_ether; do
        modinfo -k "$1" -n "$m" >/dev/null 2>&1 || return 1
    done
}
# The kernel of the linux-image-amd64 package, else the newest usable one.
kver=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null |
       grep -oE 'linux-image-[^ ,]+' | head -1 | sed 's/^linux-image-//' || true)
if [ -z "$kver" ] || ! usable "$kver"; then
    kver=""
    for v in $(ls /lib/modules 2>/dev/null | sort -rV); do
        if usable "$v"; then kver=$v; break; fi
    done
fi
if [ -z "$kver" ]; then
    echo "run-vm-test: no kernel with the IPMI and USB network modules in /boot and /lib/modules (package linux-image-amd64)" >&2
    exit 2
fi
mkdir -p "$build/vm"
initrd=$build/vm/initrd-$kver.img
start=$(date +%s)
"$here/make-initramfs.sh" "$build" "$kver" "$initrd"
echo "run-vm-test: initramfs for $kver ($(du -h "$initrd" | cut -f1)) built in $(( $(date +%s) - start )) s"
exec "$build/tests/extra-vm/zep-vmhost" --kernel "/boot/vmlinuz-$kver" --initrd "$initrd" "$@"
