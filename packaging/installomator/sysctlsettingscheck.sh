# An Installomator label, as Installomator's labels/ folder takes it: it
# finds the newest release on GitHub itself (the package among its assets,
# and the version from its tag), so one label serves every release.
# Installomator reads the installed version from the package's receipt
# (packageID), installs only a package signed by expectedTeamID, and
# installs whenever the newest release's version differs from the installed
# one, older or not. The tool has no process to quit.
sysctlsettingscheck)
    name="sysctl-settings-check"
    type="pkg"
    packageID="com.quorvane.pkg.sysctl-settings-check"
    archiveName="sysctl-settings-check-[0-9.]*.pkg"
    downloadURL="$(downloadURLFromGit quorvane sysctl-settings-check)"
    appNewVersion="$(versionFromGit quorvane sysctl-settings-check)"
    expectedTeamID="QUORVANE42"
    blockingProcesses=( NONE )
    ;;
