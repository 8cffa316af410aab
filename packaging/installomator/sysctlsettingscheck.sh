# An Installomator label. scripts/release-files writes it, with the release's
# version, its package's address and its team in place of the @...@ fields,
# beside the release; this copy is its template. Installomator reads the
# installed version from the package's receipt (packageID) and the new one
# from the package's Distribution, and installs only a package signed by
# expectedTeamID. The tool has no process to quit.
sysctlsettingscheck)
    name="sysctl-settings-check"
    type="pkg"
    packageID="com.quorvane.pkg.sysctl-settings-check"
    downloadURL="@URL@"
    appNewVersion="@VERSION@"
    expectedTeamID="@TEAM_ID@"
    blockingProcesses=( NONE )
    ;;
