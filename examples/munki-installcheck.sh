#!/bin/sh
# A Munki installcheck_script: exits 1 ("installed", nothing to do) only when
# the tool is there and says every shared-memory limit meets its minimum;
# anything else (a limit to raise, the tool missing, the file unreadable)
# exits 0 ("install needed"), with the reason on standard error. Munki runs
# it as root; it changes nothing.

tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/sbin/sysctl-settings-check}

if [ ! -x "$tool" ]; then
    echo "sysctl-settings-check is not installed at $tool" >&2
    exit 0
fi

status=0
output=$("$tool" --check 2>&1) || status=$?

case $status in
0) exit 1 ;;
1)
    printf '%s\n' "${output%1}" | grep -e ' -> ' | sed 's/^/would change /' >&2
    exit 0
    ;;
*)
    printf 'sysctl-settings-check --check failed with status %s: %s\n' "$status" "$output" >&2
    exit 0
    ;;
esac
