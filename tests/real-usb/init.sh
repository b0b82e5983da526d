#!/bin/sh
# The guest's first process: mounts what the programs need, gives the cases their helpers, runs
# /cases.sh and ends the guest. Everything a case leaves in its folder goes out on the console,
# as a base64 tar between two marker lines, for the host to judge.
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /out /coverage
# The instrumented program writes its counters under /coverage, also when it runs as another
# user, who must be able to update the counters root's runs left.
export GCOV_PREFIX=/coverage
umask 000

# Loads the USB host and device drivers: N device controllers on dummy_hcd, full speed (the
# bridge's 64-byte bulk packets), and gadgetfs mounted at /dev/gadget.
load_usb() {
    for module in $(cat /modules/load-order); do
        case $module in
        dummy_hcd) insmod /modules/$module.ko is_high_speed=0 num=${1:-1} ;;
        *) insmod /modules/$module.ko ;;
        esac
    done
    mkdir -p /dev/gadget
    mount -t gadgetfs gadgetfs /dev/gadget
}

# Milliseconds since boot, from /proc/uptime (10 ms steps).
uptime_ms() {
    read up idle </proc/uptime
    echo "${up%.*}${up#*.}0"
}

begin_case() {
    CASE=$1
    CASE_DIR=/out/$1
    mkdir -p "$CASE_DIR"
    cd "$CASE_DIR"
    echo "$CASE: started at $(uptime_ms) ms" >/dev/console
}

end_case() {
    cd /
    echo "@@srx-case $CASE begin"
    tar -c -C "$CASE_DIR" . | gzip | base64
    echo "@@srx-case $CASE end"
}

# step NAME [-i INPUT] [-t SECONDS] [-u USER] [--] COMMAND...: runs one command of the case and
# keeps its output (NAME.out), error output (NAME.err), exit status (NAME.rc) and its start and
# end (NAME.time, ms since boot). A command still running after SECONDS (60) is killed.
step() {
    name=$1
    shift
    input=/dev/null
    limit=60
    user=
    while :; do
        case $1 in
        -i) input=$2; shift 2 ;;
        -t) limit=$2; shift 2 ;;
        -u) user=$2; shift 2 ;;
        --) shift; break ;;
        *) break ;;
        esac
    done
    start=$(uptime_ms)
    if [ -n "$user" ]; then
        # su sets the user's groups too (plugdev). The cases' commands have no spaces in their
        # arguments, so the command line can go through su's shell as one string.
        timeout -s KILL "$limit" su -s /bin/sh -c "exec $*" "$user" <"$input" >"$name.out" \
            2>"$name.err"
    else
        timeout -s KILL "$limit" "$@" <"$input" >"$name.out" 2>"$name.err"
    fi
    echo $? >"$name.rc"
    echo "$start $(uptime_ms)" >"$name.time"
}

# The device the first port of the first dummy_hcd shows, as usbfs names it.
wait_for_device() {
    path=${1:-1-1}
    tries=0
    while [ $tries -lt 100 ]; do
        if [ -e /sys/bus/usb/devices/$path/devnum ]; then
            bus=$(cat /sys/bus/usb/devices/$path/busnum)
            dev=$(cat /sys/bus/usb/devices/$path/devnum)
            node=$(printf /dev/bus/usb/%03d/%03d "$bus" "$dev")
            [ -e "$node" ] && { echo "$node"; return 0; }
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
    return 1
}

wait_for_unplug() {
    path=${1:-1-1}
    tries=0
    while [ -e /sys/bus/usb/devices/$path ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}

# gadget_start STATE [OPTIONS]: serves STATE as the bridge and its controller on the first
# device controller, and waits until the host side has enumerated it.
gadget_start() {
    srx-sim-gadget "$@" >>gadget.out 2>>gadget.err &
    GADGET=$!
    wait_for_device >/dev/null || echo "no device on port 1-1 after 10 s" >>gadget.err
}

# Ends the gadget as a technician would (SIGINT); it saves its state then.
gadget_stop() {
    kill -INT "$GADGET"
    wait "$GADGET"
    echo $? >gadget.rc
}

. /cases.sh

echo "@@srx-guest done"
poweroff -f
