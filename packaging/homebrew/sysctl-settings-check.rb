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
    # Signed ad hoc with the hardened runtime, which keeps the user's other
    # processes out of a run that asks for rights; the linker's signature
    # (arm64) has no such flag. The tool links only the system's libraries,
    # so Homebrew relocates nothing in it and never signs it again.
    system "cmake", "-DTOOL=#{sbin}/sysctl-settings-check", "-P", "cmake/sign-installed.cmake"
  end

  def caveats
    <<~EOS
      This formula is for interactive use on your own Mac: --check, and runs
      with sudo. Homebrew's prefix belongs to the user who installed
      Homebrew, so a process of that user could replace this binary: the
      tool asks for no administrator rights from there (a run without sudo
      that must change the file says so and changes nothing), and root
      should never run it from there unattended (a LaunchDaemon, a fleet
      agent, a policy). To have it ask for rights itself, or for a fleet,
      install the signed package (or the release's cask, which installs
      it), which puts the tool in /usr/local/quorvane/bin, a directory only root can change, and loads a
      LaunchDaemon.
    EOS
  end

  test do
    tool = "#{sbin}/sysctl-settings-check"
    assert_equal version.to_s, shell_output("#{tool} --version").strip
    assert_match "usage: sysctl-settings-check", shell_output("#{tool} --help")
    assert_match(/flags=0x\h+\([^)]*runtime/, shell_output("/usr/bin/codesign -d --verbose=2 #{tool} 2>&1"))
    if OS.mac?
      # A run without sudo stops at the prefix, which is the user's, never
      # for want of the hardened runtime; it reads and asks for nothing.
      refused = shell_output("#{tool} 2>&1", 2)
      refute_match "hardened runtime", refused
      assert_match "can be written by others than root", refused
    end
  end
end
