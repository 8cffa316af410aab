# What the LaunchDaemon runs at load and at every boot, as /bin/sh -c with
# root-only.sh before it, so that launchd runs nothing from the tool's
# directory until the check has passed: a boot after someone loosened the
# chain runs nothing, and says why. Every line of the log gets the time,
# each run ends its own line, each change also reaches the system log (the
# tool sends it there), and the job exits 0 when the run succeeded, whether
# it changed anything or not.
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
tool=/usr/local/quorvane/bin/sysctl-settings-check
stamp() {
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%s %s\n' "$(date '+%Y-%m-%dT%H:%M:%S%z')" "$line"
    done
}
if unsafe=$(unsafe_path "$tool"); then
    echo "not run: $unsafe can be written by others than root" | stamp
    logger -t sysctl-settings-check "not run: $unsafe can be written by others than root"
    exit 78
fi
status=0
output=$("$tool" --now 2>&1) || status=$?
printf '%s\n' "$output" | stamp
echo "exit status $status" | stamp
case $status in
0 | 1) exit 0 ;;
*) exit "$status" ;;
esac
