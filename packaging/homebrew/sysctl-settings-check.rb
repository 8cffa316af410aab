# A Homebrew formula for a tap. scripts/release writes it, with the release
# tarball's address and checksum in place of the two @...@ fields, beside
# the release; this copy is its template.
class SysctlSettingsCheck < Formula
  desc "Raise the System V shared-memory limits in /etc/sysctl.conf to their minimums"
  homepage "https://github.com/quorvane/sysctl-settings-check"
  url "@URL@"
  sha256 "@SHA256@"
  license "ISC"

  depends_on "cmake" => :build
  depends_on :macos

  def install
    system "cmake", "-S", ".", "-B", "build", "-DSYSCTL_BUILD_TESTS=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    sbin.install "build/sysctl-settings-check"
    man8.install "man/sysctl-settings-check.8"
  end

  def caveats
    <<~EOS
      This formula is for interactive use on your own Mac. Homebrew's prefix
      belongs to the user who installed Homebrew, so a process of that user
      could replace this binary: never have root run it from there (a
      LaunchDaemon, a fleet agent, a policy). For a fleet, install the
      signed package, which puts the tool in /usr/local/quorvane/bin, a
      directory only root can change, and loads a LaunchDaemon.
    EOS
  end

  test do
    assert_equal version.to_s, shell_output("#{sbin}/sysctl-settings-check --version").strip
    assert_match "usage: sysctl-settings-check", shell_output("#{sbin}/sysctl-settings-check --help")
  end
end
