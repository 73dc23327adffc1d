#!/bin/bash
# run-guest.sh CHECK CACHE: vundoDrv's kernel programs on Debian 12's own
# kernel (6.1). Boots that kernel (linux-image-6.1.0-*-amd64 from apt,
# unpacked with dpkg -x and kept in CACHE) under qemu with an initramfs of
# busybox, the tc modules and the check program CHECK, which loads every
# program, attaches it and makes one redirected connect and one DNS query;
# prints the guest's CHECK lines (rm -rf CACHE takes a newer kernel). Exit
# 0 when all passed, 77 (skipped) without root, qemu, busybox, cpio or a
# 6.1 kernel package apt knows.
# Bounded: the guest is killed after VUNDO_LTS_TIMEOUT seconds (default 240).
set -u
export LC_ALL=C
CHECK=$1
CACHE=$2
TIMEOUT=${VUNDO_LTS_TIMEOUT:-240}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "needs root (the guest's check runs as root; the cache is root's)"
for tool in qemu-system-x86_64 busybox cpio dpkg apt-get timeout; do
    command -v $tool >/dev/null || skip "no $tool (scripts/install-deps installs it)"
done
[ -x "$CHECK" ] || fail "no check program $CHECK"
mkdir -p "$CACHE" || fail "cannot make $CACHE"

# The kernel: the one cached, else the newest 6.1 package apt knows.
kernel=$(ls "$CACHE"/root/boot/vmlinuz-6.1.* 2>/dev/null | head -1)
newest_61() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-6\.1\.0-[0-9]*-amd64\)$/\1/p' | head -1
}
if [ -z "$kernel" ]; then
    package=$(newest_61)
    # A clean machine may not have read its package lists yet.
    [ -n "$package" ] || { apt-get update -qq >/dev/null 2>&1; package=$(newest_61); }
    [ -n "$package" ] || skip "apt knows no linux-image-6.1.0-*-amd64 (not Debian 12's package lists)"
    echo "downloading $package"
    rm -rf "$CACHE/root" "$CACHE"/*.deb
    (cd "$CACHE" && apt-get download -q "$package" 2>&1) | grep -v "unsandboxed as root" >&2
    ls "$CACHE"/linux-image-*.deb >/dev/null 2>&1 || fail "apt-get download $package failed"
    dpkg -x "$CACHE"/linux-image-*.deb "$CACHE/root" || fail "dpkg -x failed"
    rm -f "$CACHE"/*.deb
    kernel=$(ls "$CACHE"/root/boot/vmlinuz-6.1.* 2>/dev/null | head -1)
    [ -n "$kernel" ] || fail "$package holds no vmlinuz"
fi
echo "kernel: $kernel"

run=$(mktemp -d "$CACHE/run.XXXXXX") || fail "cannot make a run folder"
trap 'rm -rf "$run"' EXIT
root=$run/root
mkdir -p "$root"/{bin,proc,sys,dev,tmp,modules}

# Each program with the libraries it loads.
add() {
    cp -L "$1" "$root/bin/" || fail "cannot copy $1"
    for lib in $(ldd "$1" 2>/dev/null | grep -o '/[^ ]*'); do
        mkdir -p "$root$(dirname "$lib")" && cp -L "$lib" "$root$lib"
    done
}
add "$(command -v busybox)"
add "$CHECK"
for applet in sh mount mkdir ip insmod poweroff cat echo; do ln -s busybox "$root/bin/$applet"; done
# clsact (sch_ingress) and the bpf classifier are modules in Debian's kernel.
for module in sch_ingress cls_bpf; do
    found=$(find "$CACHE/root/lib/modules" -name "$module.ko*" | head -1)
    [ -n "$found" ] || fail "the kernel package has no $module module"
    case "$found" in
        *.xz) xz -dc "$found" > "$root/modules/$module.ko" ;;
        *) cp "$found" "$root/modules/$module.ko" ;;
    esac
done
cat > "$root/init" <<GUEST
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mount -t cgroup2 none /sys/fs/cgroup && echo "CHECK PASS cgroup v2 mounted" || echo "CHECK FAIL cgroup v2 mount"
mount -t bpf bpf /sys/fs/bpf && echo "CHECK PASS bpf fs mounted" || echo "CHECK FAIL bpf fs mount"
for module in /modules/*.ko; do insmod \$module || echo "CHECK FAIL insmod \$module"; done
ip link set lo up
ip addr add 192.0.2.1/32 dev lo
ip addr add 192.0.2.53/32 dev lo
/bin/$(basename "$CHECK") /sys/fs/cgroup/korva-check
echo "GUEST-RESULT \$?"
poweroff -f
GUEST
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) > "$run/initrd" || fail "cpio failed"

# TCG: the KVM of these machines may not run a guest kernel; a boot and the
# check take well under a minute on TCG.
timeout "$TIMEOUT" qemu-system-x86_64 -nodefaults -display none -no-reboot \
    -accel tcg,thread=multi -cpu max -m 1G -smp 2 \
    -kernel "$kernel" -initrd "$run/initrd" \
    -append "console=ttyS0 panic=-1 loglevel=4" \
    -serial "file:$run/serial.log" </dev/null
status=$?
grep -a -E '^(CHECK|GUEST-RESULT|DNS answer)|Kernel panic|BUG:' "$run/serial.log" | tr -d '\r'
[ $status = 124 ] && fail "the guest did not finish within $TIMEOUT s"
grep -aq '^CHECK ALL PASSED' "$run/serial.log" && grep -aq '^GUEST-RESULT 0' "$run/serial.log" &&
    ! grep -aq '^CHECK FAIL' "$run/serial.log" || { tail -n 40 "$run/serial.log"; fail "the check failed on the 6.1 kernel"; }
echo "PASS: vundoDrv's kernel programs load, attach and work on $(basename "$kernel" | sed 's/vmlinuz-//')"
