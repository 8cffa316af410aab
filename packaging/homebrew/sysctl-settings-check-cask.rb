# A Homebrew cask for a tap, for Macs that want the package (its daemon
# included) from Homebrew. scripts/release-files writes it, with the
# release's version and its package's checksum in place of the @...@
# fields, beside the release; this copy is its template.
cask "sysctl-settings-check" do
  version "@VERSION@"
  sha256 "@SHA256@"

  url "https://github.com/quorvane/sysctl-settings-check/releases/download/v#{version}/sysctl-settings-check-#{version}.pkg"
  name "sysctl-settings-check"
  desc "Raise the System V shared-memory limits in /etc/sysctl.conf to their minimums"
  homepage "https://github.com/quorvane/sysctl-settings-check"

  depends_on macos: :big_sur

  pkg "sysctl-settings-check-#{version}.pkg"

  # Homebrew runs this for brew uninstall and, with the old version's cask,
  # for brew upgrade, and says to neither which it is. early_script comes
  # first: the package's own uninstaller, when it is still there, boots the
  # daemon out, removes the package's files and forgets the receipt, and
  # keeps an administrator's launchctl disable, so that an upgrade leaves the
  # daemon off. launchctl and pkgutil act on what it left, if anything (the
  # package may have been removed another way). /etc/sysctl.conf is left as
  # it is.
  uninstall early_script: {
              executable: "/bin/sh",
              args:       [
                "-c",
                "u=/usr/local/quorvane/bin/uninstall-sysctl-settings-check; " \
                "[ ! -e \"$u\" ] || exec \"$u\" --keep-override",
              ],
              sudo:       true,
            },
            launchctl:    "com.quorvane.sysctl-settings-check",
            pkgutil:      "com.quorvane.pkg.sysctl-settings-check"
end
