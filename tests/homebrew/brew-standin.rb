# Stand-in for Homebrew, enough to load this project's formula and cask as
# Homebrew's DSL reads them, in tests/macos/sandbox:
#
#   ruby brew-standin.rb cask FILE
#     prints each stanza of the cask as "STANZA: VALUE" (Ruby's inspect),
#     after checking that uninstall uses only directives Homebrew knows, and
#     two rules of brew audit --cask --strict and of loading a cask
#     (github.com/Homebrew/brew: Library/Homebrew/cask/audit.rb's
#     audit_sha256_no_check_if_unversioned, with cask/url.rb's unversioned?,
#     which reads the url line as written; requirements/macos_requirement.rb,
#     which deprecates a string such as ">= :big_sur" for depends_on macos:).
#   ruby brew-standin.rb uninstall FILE
#     runs the cask's uninstall as Homebrew 6 does for brew uninstall and,
#     with the old version's cask, for brew upgrade (github.com/Homebrew/brew:
#     Library/Homebrew/cask/
#     artifact/uninstall.rb and abstract_uninstall.rb, which skip only
#     :signal on an upgrade): the directives in Homebrew's order, as root; a
#     script whose executable is not there fails ("uninstall script ... does
#     not exist."); launchctl is "launchctl remove" and the removal of the
#     LaunchDaemon's file, neither of which must succeed; pkgutil removes the
#     files of each receipt it names, then forgets it.
#   ruby brew-standin.rb formula FILE BUILT PREFIX
#     runs the formula's install in the current directory (its buildpath) as
#     Homebrew does, then its test block. The build's own commands are only
#     logged, and BUILT stands for what they build; every other command runs.
#     Each command goes to standard output as "system ARGS".
require "fileutils"
require "open3"
require "pathname"

# Homebrew's order of uninstall directives (cask/artifact/abstract_uninstall.rb).
UNINSTALL_DIRECTIVES = %i[early_script launchctl quit signal login_item kext script pkgutil
                          delete trash rmdir].freeze

class Pathname
  # Homebrew's Pathname#install moves each file into the directory.
  def install(*files)
    mkpath
    files.each { |file| FileUtils.mv(file, join(File.basename(file))) }
  end
end

class Formula
  class << self
    attr_reader :test_block

    def stanzas
      @stanzas ||= {}
    end

    %i[desc homepage url sha256 license depends_on].each do |stanza|
      define_method(stanza) { |*values| (stanzas[stanza] ||= []) << values }
    end

    def test(&block)
      @test_block = block
    end
  end

  def initialize(built, prefix)
    @built = built
    @prefix = Pathname(prefix)
  end

  def version
    self.class.stanzas[:url].first.first[/-(\d+(?:\.\d+)+)\.tar\.gz\z/, 1]
  end

  def sbin = @prefix/"sbin"
  def man8 = @prefix/"share/man/man8"
  def std_cmake_args = ["-DCMAKE_INSTALL_PREFIX=#{@prefix}", "-DCMAKE_BUILD_TYPE=Release"]

  def system(*args)
    args = args.map(&:to_s)
    puts "system #{args.join(" ")}"
    if args[0] == "cmake" && args.include?("-S")
      return true
    elsif args[0] == "cmake" && args[1] == "--build"
      FileUtils.mkdir_p(args[2])
      FileUtils.cp(@built, File.join(args[2], "sysctl-settings-check"))
      return true
    end
    Kernel.system(*args) || raise("failed: #{args.join(" ")}")
  end

  def shell_output(command, status = 0)
    output, result = Open3.capture2("/bin/sh", "-c", command)
    raise "#{command}: exit #{result.exitstatus}, not #{status}" unless result.exitstatus == status

    output
  end

  def assert_equal(expected, actual)
    raise "expected #{expected.inspect}, got #{actual.inspect}" unless expected == actual
  end

  def assert_match(pattern, text)
    raise "#{pattern.inspect} does not match #{text.inspect}" unless text.match?(pattern)
  end

  def refute_match(pattern, text)
    raise "#{pattern.inspect} matches #{text.inspect}" if text.match?(pattern)
  end
end

# Not a Mac: what the formula runs only on macOS is left out.
module OS
  def self.mac? = false
end

class CaskDSL
  attr_reader :stanzas

  def initialize
    @stanzas = {}
  end

  def version(value = nil)
    return @stanzas[:version] if value.nil?

    @stanzas[:version] = value
  end

  %i[sha256 url name desc homepage depends_on pkg].each do |stanza|
    define_method(stanza) { |*values, **options| @stanzas[stanza] = values + [options].reject(&:empty?) }
  end

  def uninstall(**directives)
    unknown = directives.keys - UNINSTALL_DIRECTIVES
    raise "uninstall: unknown directives #{unknown}" unless unknown.empty?

    @stanzas[:uninstall] = directives
  end
end

def uninstall_script(directive)
  executable = directive.fetch(:executable)
  found = executable.start_with?("/") ? File.exist?(executable) : system("which #{executable} >/dev/null")
  raise "uninstall script #{executable} does not exist." unless found

  system(executable, *directive.fetch(:args, [])) || raise("#{executable} failed")
end

def uninstall_launchctl(label)
  system("launchctl", "remove", label, err: File::NULL)
  FileUtils.rm_f("/Library/LaunchDaemons/#{label}.plist")
end

def uninstall_pkgutil(package)
  return unless system("pkgutil", "--pkg-info", package, out: File::NULL, err: File::NULL)

  files, = Open3.capture2("pkgutil", "--files", package)
  files.split("\n").each do |file|
    path = File.join("/", file)
    FileUtils.rm_f(path) if File.file?(path) || File.symlink?(path)
  end
  system("pkgutil", "--forget", package, out: File::NULL) || raise("pkgutil --forget failed")
end

def run_uninstall(directives)
  UNINSTALL_DIRECTIVES.each do |directive|
    next unless directives.key?(directive)

    value = directives[directive]
    case directive
    when :early_script, :script then uninstall_script(value)
    when :launchctl then Array(value).each { |label| uninstall_launchctl(label) }
    when :pkgutil then Array(value).each { |package| uninstall_pkgutil(package) }
    else raise "brew-standin: no uninstall #{directive}"
    end
  end
end

def cask(token, &block)
  dsl = CaskDSL.new
  dsl.instance_eval(&block)
  if ARGV[0] == "uninstall"
    run_uninstall(dsl.stanzas.fetch(:uninstall))
    return
  end
  audit(dsl.stanzas)
  puts "token: #{token.inspect}"
  dsl.stanzas.each { |stanza, value| puts "#{stanza}: #{value.inspect}" }
end

def audit(stanzas)
  written = File.read(ARGV[1])[/^\s*url\s+"([^"]+)"/, 1]
  if stanzas[:sha256] != [:no_check] && !written.to_s.include?("\#{")
    abort "audit: Use `sha256 :no_check` when URL is unversioned."
  end
  Array(stanzas[:depends_on]).each do |dependency|
    macos = dependency.is_a?(Hash) ? dependency[:macos] : nil
    abort "audit: string comparison format for `depends_on macos:` is deprecated" if macos.is_a?(String)
  end
end

case ARGV[0]
when "cask", "uninstall"
  load ARGV[1]
when "formula"
  load ARGV[1]
  formula_class = Object.const_get(:SysctlSettingsCheck)
  formula = formula_class.new(ARGV[2], ARGV[3])
  formula.install
  formula.instance_eval(&formula_class.test_block)
  puts "test passed"
else
  abort "brew-standin: cask FILE | uninstall FILE | formula FILE BUILT PREFIX"
end
