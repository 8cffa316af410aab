#!/bin/sh
# A Kandji custom script's audit: passes (exit 0) only when the tool is there,
# may be run as root, is no older than package_version below (from the
# package's receipt), says every shared-memory limit meets its minimum, in
# the file and in the running kernel (save kern.sysv.shmmni, which may have
# to wait for a restart), and has no note on the profile. It changes nothing;
# a failed audit runs the remediation, remediate.sh, which cannot mend a
# "needs update" (deploy the package) or a "profile problem" (mend the
# profile). Kandji runs it as root.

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
    echo "sysctl-settings-check is not installed at $tool"
    exit 1
fi
if unsafe=$(unsafe_path "$tool"); then
    echo "sysctl-settings-check was not run: $unsafe can be written by others than root"
    exit 2
fi

if [ -n "$installed_version" ] && older "$installed_version" "$package_version"; then
    echo "needs update: $installed_version installed, $package_version released"
    exit 1
fi

status=0
output=$("$tool" --check 2>&1) || status=$?
applicable=$(printf '%s\n' "${output%[01]}" | grep -e ' -> ' -e ' running, ' -e ' written as ' |
    grep -v '^kern\.sysv\.shmmni: .* running, ') || true
# What the tool says of the profile: a part it does not take, or a profile
# it does not read. The remediation cannot mend it; the audit shows it.
problems=$(printf '%s\n' "${output%[01]}" | grep -e '^profile: ' -e '^/Library/Managed Preferences/' |
    sed 's/^profile: //') || true

case $status in
0 | 1)
    if [ -n "$applicable" ]; then
        printf 'needs change: %s\n' "$applicable"
        exit 1
    fi
    if [ -n "$problems" ]; then
        printf 'profile problem: %s\n' "$problems"
        exit 1
    fi
    echo "compliant"
    exit 0
    ;;
*)
    printf 'sysctl-settings-check --check failed with status %s: %s\n' "$status" "$output"
    exit 1
    ;;
esac
