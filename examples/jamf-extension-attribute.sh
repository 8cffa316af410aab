#!/bin/sh
# A Jamf Pro extension attribute: reports whether this Mac's shared-memory
# limits meet their minimums, and changes nothing. Its result is one of
#   compliant
#   needs change: NAME: OLD -> NEW; ...
#   error: status N
# Jamf runs it as root; it never asks for rights.

tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/sbin/sysctl-settings-check}

status=0
output=$("$tool" --check) || status=$?

case $status in
0) result=compliant ;;
1)
    # The lines before the final digit say what a run would change.
    changes=$(printf '%s\n' "${output%1}" | sed '/^$/d' | paste -s -d ';' - | sed 's/;/; /g')
    result="needs change: $changes"
    ;;
*) result="error: status $status" ;;
esac
echo "<result>$result</result>"
