#!/bin/sh
# Part of a setup script: makes sure /etc/sysctl.conf raises the System V
# shared-memory limits far enough, and tells the user what happened.
#
# SYSCTL_SETTINGS_CHECK names the tool when it is not installed in
# /usr/local/quorvane/bin.

tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/quorvane/bin/sysctl-settings-check}

# The tool prints its diagnostics, then, when it has one, its result digit
# with no newline, on standard output.
output=$("$tool")
status=$?

# Whatever came before the digit is for the user too.
messages=$output
case $status in
0 | 1) messages=${output%[01]} ;;
esac
messages=${messages%"
"}
[ -n "$messages" ] && printf '%s\n' "$messages" >&2

case $status in
0)
    echo "The shared-memory limits are already high enough."
    ;;
1)
    echo "The shared-memory limits in /etc/sysctl.conf were raised."
    echo "Restart the computer for the new limits to take effect."
    ;;
3)
    echo "Administrator rights are needed to change /etc/sysctl.conf;" \
        "nothing was changed. Run this again as an administrator." >&2
    exit 3
    ;;
*)
    case $output in
    *"the new file is in place but may not survive a power cut"*)
        echo "The new /etc/sysctl.conf is in place but was not flushed to disk" \
            "(status $status); run this again to be sure it survives a power cut." >&2
        ;;
    *)
        echo "/etc/sysctl.conf could not be updated (status $status);" \
            "it was left as it was." >&2
        ;;
    esac
    exit 2
    ;;
esac
