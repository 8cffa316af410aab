#!/bin/sh
# A Jamf Pro extension attribute: the version of the sysctl-settings-check
# package on this Mac, from its receipt, or "not installed". It runs nothing
# of the package's, so it needs no check of where the tool lives.
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
version=$(pkgutil --pkg-info com.quorvane.pkg.sysctl-settings-check 2>/dev/null |
    sed -n 's/^version: //p')
echo "<result>${version:-not installed}</result>"
exit 0
