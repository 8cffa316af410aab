# The one check, in the shell that every Mac has, that root makes before it
# runs the tool: the package's postinstall and its daemon read this file,
# and each example carries the same text, since fleet tools take a script
# as it is (a test holds them to it).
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
