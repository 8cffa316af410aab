#!/bin/sh
# A Jamf Pro extension attribute: reports whether this Mac's shared-memory
# limits meet their minimums, and changes nothing. Its result is one of
#   not installed
#   needs update: VERSION installed, VERSION released
#                                     (the package's receipt names a release
#                                      older than package_version below)
#   compliant
#   compliant, restart pending        (all is applied but kern.sysv.shmmni,
#                                      which the kernel takes only at a
#                                      restart once shared memory is in use)
#   needs change: NAME: OLD -> NEW; NAME: N running, M after restart; ...
#                                     (the remediation's --now applies them)
#   profile problem: NOTE; NOTE; ...  (the file is as the tool wants it, but
#                                      the profile asks for something the
#                                      tool does not take, or is not read)
#   error: MESSAGE                    (the tool's own message, or why the
#                                      tool was not run)
# Jamf runs it as root; it never asks for rights, and never runs a tool that
# anyone but root could have replaced.

PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
tool=${SYSCTL_SETTINGS_CHECK:-/usr/local/quorvane/bin/sysctl-settings-check}
# The release this copy ships with; a Mac whose package receipt names an
# older one needs the package, whatever its --check says.
package_version=1.6.0
installed_version=$(pkgutil --pkg-info com.quorvane.pkg.sysctl-settings-check 2>/dev/null |
    sed -n 's/^version: //p')
# Whether version $1 is older than $2, compared number by number.
older() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        n = split(a, x, "."); m = split(b, y, ".")
        for (i = 1; i <= (n > m ? n : m); i++) {
            if (x[i] + 0 < y[i] + 0) exit 0
            if (x[i] + 0 > y[i] + 0) exit 1
        }
        exit 1
    }'
}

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
    echo "<result>not installed</result>"
    exit 0
fi
if unsafe=$(unsafe_path "$tool"); then
    echo "<result>error: $unsafe can be written by others than root</result>"
    exit 0
fi

if [ -n "$installed_version" ] && older "$installed_version" "$package_version"; then
    echo "<result>needs update: $installed_version installed, $package_version released</result>"
    exit 0
fi

status=0
output=$("$tool" --check 2>&1) || status=$?
# The lines before the final digit say what a run would change and which
# running values are lower than the file's.
case $status in
0 | 1) output=${output%[01]} ;;
esac
joined() { awk 'length($0) { printf "%s%s", sep, $0; sep = "; " } END { print "" }'; }
# Only kern.sysv.shmmni may have to wait for a restart: --now applies the rest.
applicable=$(printf '%s\n' "$output" | grep -e ' -> ' -e ' running, ' -e ' written as ' | grep -v '^kern\.sysv\.shmmni: .* running, ')
# What the tool says of the profile: a part it does not take, or a profile
# it does not read.
problems=$(printf '%s\n' "$output" | grep -e '^profile: ' -e '^/Library/Managed Preferences/' |
    sed 's/^profile: //')

case $status in
0 | 1)
    if [ -n "$applicable" ]; then
        result="needs change: $(printf '%s\n' "$applicable" | joined)"
    elif [ -n "$problems" ]; then
        result="profile problem: $(printf '%s\n' "$problems" | joined)"
    elif printf '%s\n' "$output" | grep -q ' running, '; then
        result="compliant, restart pending"
    else
        result=compliant
    fi
    ;;
*)
    message=$(printf '%s\n' "$output" | joined)
    result="error: ${message:-status $status}"
    ;;
esac
echo "<result>$result</result>"
