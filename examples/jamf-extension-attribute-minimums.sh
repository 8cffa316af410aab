#!/bin/sh
# A Jamf Pro extension attribute: the minimums in effect at the daemon's last
# run and where each came from, and when it ran, as "kern.sysv.shmall 65536
# (built-in), kern.sysv.shmmax 134217728 (profile), ...; at
# 2026-01-01T00:00:00Z", read from the status file the daemon writes after
# each run, in a directory only root may change. The daemon runs at every
# boot, so a file older than the last boot means that run could not write
# it: the answer then starts "stale: " and ends ", before the last boot".
# "no status" before the daemon's first run (or without the package),
# "error: ..." when the file holds none. It runs nothing of the package's.
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
status=/usr/local/quorvane/log/sysctl-settings-check-status.plist
if [ ! -f "$status" ]; then
    echo "<result>no status</result>"
    exit 0
fi
if ! minimums=$(/usr/libexec/PlistBuddy -c 'Print :MinimumsInEffect' "$status" 2>/dev/null); then
    echo "<result>error: $status holds no MinimumsInEffect</result>"
    exit 0
fi
time=$(plutil -extract Time xml1 -o - "$status" 2>/dev/null |
    sed -n 's|.*<date>\(.*\)</date>.*|\1|p')
written=$(stat -f %m "$status")
boot=$(sysctl -n kern.boottime | sed -n 's/^{ sec = \([0-9]*\),.*/\1/p')
if [ -n "$boot" ] && [ -n "$written" ] && [ "$written" -lt "$boot" ]; then
    echo "<result>stale: $minimums; at ${time:-an unknown time}, before the last boot</result>"
else
    echo "<result>$minimums; at ${time:-an unknown time}</result>"
fi
exit 0
