// A fresh directory for one test, removed with everything in it at scope end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// Creates a uniquely named directory under the parent and ties its life to the object; path_ stays
// empty when mkdtemp fails, so check ok() before using a path.
class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string& parent = "/tmp") {
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/sysctl-test.XXXXXX";
        // mkdtemp replaces the X's in pattern itself, so pattern is the real name only after
        // success.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScopedTempDir() {
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would delete the directory while the other object still uses it.
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // Needs ok(): with an empty path_, "a" would become "/a".
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
