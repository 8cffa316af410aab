#!/bin/sh
# Raises the shared-memory limits from an installer package's postinstall
# script, a Munki postinstall or a fleet policy, run as root and with no one
# at the screen: root is asked for nothing. With --now the running kernel
# gets the limits at once (kern.sysv.shmmni only at the next restart once
# shared memory is in use). Exits 0 when the limits are met (already, or
# now), 1 when the tool failed, 2 when it was not run because someone other
# than root could have replaced it; so a Jamf policy does not take the
# tool's exit status 1 ("raised") for a failure. What changed is logged on
# standard error. Works under set -e.
set -eu

PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/quorvane/bin/sysctl-settings-check}

# Root runs the tool only where no one else could have put a file of theirs
# in its place: the tool, and each directory above it, must be root's and
# writable by no one else, nor open to others through an ACL (macOS, read
# with ls -lde whatever mark ls shows: "@" for extended attributes hides the
# "+" of an ACL). Prints the first path that is not; a link in the way, or a
# path that is not absolute, counts as not. The system's own ls runs, never
# one the caller's PATH would find first.
unsafe_path() {
    path=$1
    case $path in
    /*) ;;
    *) printf '%s\n' "$path"; return 0 ;;
    esac
    while :; do
        line=$(LC_ALL=C ls -ldn "$path" 2>/dev/null) || line=
        mode=${line%% *}
        owner=$(printf '%s\n' "$line" | awk '{ print $3 }')
        case $mode in
        d* | -*) ;;
        *) printf '%s\n' "$path"; return 0 ;;
        esac
        case $mode in
        ?????w* | ????????w*) printf '%s\n' "$path"; return 0 ;;
        esac
        if [ "$owner" != 0 ]; then printf '%s\n' "$path"; return 0; fi
        # shellcheck disable=SC2012 # only ls -e shows an ACL
        if [ "$(uname)" = Darwin ] &&
            LC_ALL=C ls -lde "$path" | sed 1d | grep -v ' user:root ' | grep ' allow ' |
            grep -Eq 'add_file|add_subdirectory|delete_child|write|append|chown|delete'; then
            printf '%s\n' "$path"
            return 0
        fi
        [ "$path" = / ] && return 1
        path=$(dirname "$path")
    done
}

if [ ! -e "$tool" ]; then
    echo "sysctl-settings-check is not installed at $tool; /etc/sysctl.conf was not changed." >&2
    exit 1
fi
if unsafe=$(unsafe_path "$tool"); then
    echo "sysctl-settings-check was not run: $unsafe can be written by others than root" >&2
    exit 2
fi

status=0
output=$("$tool" --now) || status=$?
if [ -n "$output" ]; then printf '%s\n' "$output"; fi

case $status in
0) echo "The shared-memory limits were already met." ;;
1) echo "The shared-memory limits were raised." ;;
*)
    case $output in
    *"was changed all the same, and applies at the next restart"*)
        echo "sysctl-settings-check failed with status $status: /etc/sysctl.conf was changed" \
            "and applies at the next restart, but a running value could not be raised." >&2
        ;;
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
