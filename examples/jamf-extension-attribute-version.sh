#!/bin/sh
# A Jamf Pro extension attribute: the version of the sysctl-settings-check
# package on this Mac, from its receipt; "no receipt" when its files are
# there without one (after pkgutil --forget), so that it agrees with the
# daemon's attribute; or "not installed". It runs nothing of the package's,
# so it needs no check of where the tool lives.
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
version=$(pkgutil --pkg-info com.quorvane.pkg.sysctl-settings-check 2>/dev/null |
    sed -n 's/^version: //p')
if [ -z "$version" ] && { [ -e /usr/local/quorvane/bin/sysctl-settings-check ] ||
    [ -e /Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist ]; }; then
    version="no receipt"
fi
echo "<result>${version:-not installed}</result>"
exit 0
