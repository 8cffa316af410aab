#!/bin/sh
# Raises the shared-memory limits from an installer package's postinstall
# script or a fleet policy, run as root and with no one at the screen: root
# is asked for nothing. Exits 0 when the limits are met (already, or now in
# the file), 1 otherwise, so a Jamf policy or Kandji script does not take the
# tool's exit status 1 ("rewritten") for a failure. Works under set -e.
set -eu

tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/sbin/sysctl-settings-check}

status=0
output=$("$tool") || status=$?
if [ -n "$output" ]; then printf '%s\n' "$output"; fi

case $status in
0) echo "The shared-memory limits were already met." ;;
1) echo "The shared-memory limits were raised; they take effect at the next restart." ;;
*)
    case $output in
    *"the new file is in place but may not survive a power cut"*)
        echo "sysctl-settings-check failed with status $status: the new /etc/sysctl.conf is" \
            "in place but was not flushed to disk; run this again to be sure it survives a" \
            "power cut." >&2
        ;;
    *)
        echo "sysctl-settings-check failed with status $status; /etc/sysctl.conf was not" \
            "changed." >&2
        ;;
    esac
    exit 1
    ;;
esac
