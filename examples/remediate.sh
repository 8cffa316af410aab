#!/bin/sh
# Raises the shared-memory limits from an installer package's postinstall
# script or a fleet policy, run as root and with no one at the screen: root
# is asked for nothing. Works under set -e, where the tool's exit status 1
# ("rewritten") would otherwise stop the script.
set -eu

tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/sbin/sysctl-settings-check}

status=0
"$tool" || status=$?

# After its digit the tool prints no newline.
case $status in
0) printf '\n%s\n' "The shared-memory limits were already met." ;;
1) printf '\n%s\n' "The shared-memory limits were raised; they take effect at the next restart." ;;
*)
    echo "sysctl-settings-check failed with status $status; /etc/sysctl.conf was not changed." >&2
    exit 1
    ;;
esac
