# A Homebrew cask for a tap, for Macs that want the package (its daemon
# included) from Homebrew. scripts/release-files writes it, with the
# release's version, the package's address and its checksum in place of the
# @...@ fields, beside the release; this copy is its template.
cask "sysctl-settings-check" do
  version "@VERSION@"
  sha256 "@SHA256@"

  url "@URL@"
  name "sysctl-settings-check"
  desc "Raise the System V shared-memory limits in /etc/sysctl.conf to their minimums"
  homepage "https://github.com/quorvane/sysctl-settings-check"

  depends_on macos: ">= :big_sur"

  pkg "sysctl-settings-check-#{version}.pkg"

  # Homebrew runs early_script first: the package's own uninstaller boots the
  # daemon out, clears its override, removes the package's files and forgets
  # the receipt. launchctl and pkgutil only act on what it left, when it was
  # gone already. /etc/sysctl.conf is left as it is.
  uninstall early_script: {
              executable: "/usr/local/quorvane/bin/uninstall-sysctl-settings-check",
              sudo:       true,
            },
            launchctl:    "com.quorvane.sysctl-settings-check",
            pkgutil:      "com.quorvane.pkg.sysctl-settings-check"
end
