// Throughput of the reader and the written form on generated files, beside a
// baseline that only reads the same bytes and splits them into lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "scoped_temp_dir.h"
#include "settings_file.h"
#include "settings_written.h"

namespace {

// A settings file of about size bytes: the five settings at their minimums,
// then comments and other settings.
std::string settingsFile(std::size_t size) {
    std::string file =
        "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
        "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n";
    for (std::size_t line = 0; file.size() < size; ++line) {
        file += line % 4 == 0 ? "kern.maxfiles=" + std::to_string(line) + "\n"
                              : "# a comment about the kernel parameters, line " +
                                    std::to_string(line) + "\n";
    }
    // Cuts the overshoot so the file has exactly the size that the benchmarks report as bytes
    // processed. The cut can fall inside a line, so the last line may be partial and lack its
    // newline.
    file.resize(size);
    return file;
}

class FileFixture {
public:
    // dir_ is declared before content_ and so exists first. The body needs both, because path()
    // asks dir_ for the file name.
    explicit FileFixture(std::size_t size) : dir_("/var/tmp"), content_(settingsFile(size)) {
        const int fd = open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        writeBytes(fd, content_);
        close(fd);
    }
    std::string path() const { return dir_.file("sysctl.conf"); }
    const std::string& content() const { return content_; }

private:
    ScopedTempDir dir_;
    std::string content_;
};

void BM_Read(benchmark::State& state) {
    fillDefaults();
    const FileFixture file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A new map and string in each round make every read start empty. Their construction and
        // destruction are part of the measured time.
        SettingsMap values;
        std::string other;
        benchmark::DoNotOptimize(readSysCtlConf(values, other, file.path().c_str()));
        benchmark::DoNotOptimize(other.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The floor for any reader: read the file and find every line.
void BM_SplitLinesBaseline(benchmark::State& state) {
    const FileFixture file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const int fd = open(file.path().c_str(), O_RDONLY);
        char chunk[64 * 1024];
        std::size_t lines = 0;
        // Counts newlines, so a last line without one is not counted. A newline is a single byte
        // and cannot be split between two chunks, so nothing has to be carried over from one read
        // to the next.
        for (ssize_t count; (count = read(fd, chunk, sizeof chunk)) > 0;) {
            // When the newline found is the chunk's last byte, ++at lands on chunk + count. The
            // next memchr then gets length 0 and returns null, which ends the scan.
            for (const char* at = chunk;
                 (at = static_cast<const char*>(std::memchr(at, '\n', chunk + count - at))); ++at) {
                ++lines;
            }
        }
        close(fd);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Write(benchmark::State& state) {
    fillDefaults();
    const FileFixture file(static_cast<std::size_t>(state.range(0)));
    SettingsMap values;
    std::string other;
    // Reads the file once, outside the loop, so that the timed part has just the opening, writing
    // and closing of the output.
    readSysCtlConf(values, other, file.path().c_str());
    const std::string out = file.path() + ".out";
    for (auto _ : state) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(writeSettings(fd, values, other));
        close(fd);
    }
    unlink(out.c_str());
    // The rate is based on the size of the input file, not on the bytes that writeSettings puts
    // out.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 4 KiB, 1 MiB and 64 MiB.
constexpr std::int64_t kSizes[] = {4 << 10, 1 << 20, 64 << 20};

BENCHMARK(BM_Read)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitLinesBaseline)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
