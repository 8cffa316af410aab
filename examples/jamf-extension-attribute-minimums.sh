#!/bin/sh
# A Jamf Pro extension attribute: the minimums in effect at the daemon's last
# run and where each came from, as "kern.sysv.shmall 65536 (built-in),
# kern.sysv.shmmax 134217728 (profile), ...", read from the status file the
# daemon writes after each run, in a directory only root may change; "no
# status" before the daemon's first run (or without the package), "error:
# ..." when the file holds none. It runs nothing of the package's.
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
status=/usr/local/quorvane/log/sysctl-settings-check-status.plist
if [ ! -f "$status" ]; then
    echo "<result>no status</result>"
    exit 0
fi
if minimums=$(/usr/libexec/PlistBuddy -c 'Print :MinimumsInEffect' "$status" 2>/dev/null); then
    echo "<result>$minimums</result>"
else
    echo "<result>error: $status holds no MinimumsInEffect</result>"
fi
exit 0
