#!/bin/sh
# A Jamf Pro extension attribute: the health of the package's LaunchDaemon,
# from launchd: "healthy" (its last run exited 0, or it has not run since it
# was loaded), "disabled" (launchctl disable), "not loaded", or "failing:
# last exit code = N..." (77: it found its directory open to others than
# root, and ran nothing; 74: it ran, but could not write its status file;
# the system log says why). It runs nothing of the package's.
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
label=com.quorvane.sysctl-settings-check
# Up to macOS 12 the listing says => true, from 13 => disabled.
if launchctl print-disabled system 2>/dev/null |
    grep -Fq -e "\"$label\" => true" -e "\"$label\" => disabled"; then
    echo "<result>disabled</result>"
    exit 0
fi
if ! state=$(launchctl print "system/$label" 2>/dev/null); then
    echo "<result>not loaded</result>"
    exit 0
fi
code=$(printf '%s\n' "$state" | sed -n 's/^[[:space:]]*last exit code = //p' | head -n 1)
case $code in
"" | 0 | "(never exited)") result=healthy ;;
*) result="failing: last exit code = $code" ;;
esac
echo "<result>$result</result>"
exit 0
