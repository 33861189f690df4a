#!/usr/bin/env bash
# run-vm-test.sh BUILD_DIR [zep-vmhost options]
#
# Builds the machine's initramfs from BUILD_DIR (a plain build with
# zep-vmguest and zep-vmhost) and the newest kernel of /lib/modules, then
# boots it under QEMU with the controller of zep-vmhost.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-vm-test.sh BUILD_DIR [options]}" && pwd)
shift
kver=""
for dir in /lib/modules/*/; do
    v=$(basename "$dir")
    [ -e "/boot/vmlinuz-$v" ] && [ -e "$dir/kernel/drivers/char/ipmi/ipmi_si.ko" ] && kver=$v
done
if [ -z "$kver" ]; then
    echo "run-vm-test: no kernel with IPMI modules in /boot and /lib/modules (package linux-image-amd64)" >&2
    exit 2
fi
mkdir -p "$build/vm"
initrd=$build/vm/initrd-$kver.img
start=$(date +%s)
"$here/make-initramfs.sh" "$build" "$kver" "$initrd"
echo "run-vm-test: initramfs for $kver ($(du -h "$initrd" | cut -f1)) built in $(( $(date +%s) - start )) s"
exec "$build/tests/extra-vm/zep-vmhost" --kernel "/boot/vmlinuz-$kver" --initrd "$initrd" "$@"
