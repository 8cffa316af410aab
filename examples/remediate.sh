#!/bin/sh
# Raises the shared-memory limits from an installer package's postinstall
# script or a fleet policy, run as root and with no one at the screen: root
# is asked for nothing. Works under set -e, where the tool's exit status 1
# ("rewritten") would otherwise stop the script.
set -eu

tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/sbin/sysctl-settings-check}

status=0
"$tool" || status=$?
# The tool ends its output with a digit and no newline.
echo

case $status in
0) echo "The shared-memory limits were already met." ;;
1) echo "The shared-memory limits were raised; they take effect at the next restart." ;;
*)
    echo "sysctl-settings-check failed with status $status; /etc/sysctl.conf was not changed." >&2
    exit 1
    ;;
esac
