#!/bin/sh
# A Munki installcheck_script: exits 0 when this Mac needs the item installed
# (a shared-memory limit is missing or too low), 1 when it does not. Munki
# runs it as root; it changes nothing. When the file cannot be read at all,
# installing would not help either: it says so and exits 1.

tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/sbin/sysctl-settings-check}

status=0
"$tool" --check >/dev/null || status=$?

case $status in
0) exit 1 ;;
1) exit 0 ;;
*)
    echo "sysctl-settings-check --check failed with status $status" >&2
    exit 1
    ;;
esac
