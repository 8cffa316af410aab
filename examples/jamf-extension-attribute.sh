#!/bin/sh
# A Jamf Pro extension attribute: reports whether this Mac's shared-memory
# limits meet their minimums, and changes nothing. Its result is one of
#   not installed
#   compliant
#   compliant, restart pending        (the file is right; the running kernel
#                                      still has lower limits)
#   needs change: NAME: OLD -> NEW; ...
#   error: MESSAGE                    (the tool's own message)
# Jamf runs it as root; it never asks for rights.

tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/sbin/sysctl-settings-check}

if [ ! -x "$tool" ]; then
    echo "<result>not installed</result>"
    exit 0
fi

status=0
output=$("$tool" --check 2>&1) || status=$?
# The lines before the final digit say what a run would change and which
# running values are lower than the file's.
case $status in
0 | 1) output=${output%[01]} ;;
esac
joined() { sed '/^$/d' | paste -s -d ';' - | sed 's/;/; /g'; }

case $status in
0)
    if printf '%s\n' "$output" | grep -q ' running, '; then
        result="compliant, restart pending"
    else
        result=compliant
    fi
    ;;
1) result="needs change: $(printf '%s\n' "$output" | grep -e ' -> ' | joined)" ;;
*)
    message=$(printf '%s\n' "$output" | joined)
    result="error: ${message:-status $status}"
    ;;
esac
echo "<result>$result</result>"
