/*
 * Checks that log lines and documentation agree with what the logging code does. One test passes
 * sample messages to logCategoryOf and compares the category names. The other walks the source
 * tree, picks the quoted predicate out of each documented log command and compares it with
 * kLogSubsystem, so renaming the subsystem fails until the documents follow.
 */
#include "change_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "profile.h"

namespace {

// The unified log's category of each kind of line a run or the daemon logs.
TEST(ChangeLogTest, EachLineGoesToItsCategory) {
    // The two kern.sysv.shmall and kern.sysv.shmseg rows show the line between categories: both
    // start with a setting's name, but only the one with an arrow is a change.
    const struct {
        std::string line;
        const char* category;
    } cases[] = {
        {"kern.sysv.shmseg: 8 -> 64", "change"},
        {"kern.sysv.shmmax: missing -> 134217728 (profile)", "change"},
        {"'kern.sysv.shmmax = 1' is not applied at boot (a blank before =), written as "
         "kern.sysv.shmmax=33554432",
         "change"},
        {"profile: Minimums: kern.maxfiles is not a managed setting; ignored", "profile"},
        {std::string(kProfilePath) + " is not root's; the profile is ignored and the built-in "
                                     "minimums apply",
         "profile"},
        {"kern.sysv.shmall: 1024 running, 65536 after restart", "daemon"},
        {"Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading sysctl.conf "
         "file. Exiting.",
         "daemon"},
        {"exit status 1", "daemon"},
        {"not run: /usr/local can be written by others than root", "daemon"},
    };
    for (const auto& c : cases) EXPECT_STREQ(logCategoryOf(c.line), c.category) << c.line;
}

// Every log show a document or an example gives asks for the tool's
// subsystem, which is what the tool logs under on a Mac.
TEST(ChangeLogTest, DocumentsAskTheLogForTheToolsSubsystem) {
    const std::filesystem::path source = SYSCTL_SOURCE_DIR;
    // Captures what stands between the single quotes after --predicate. The \s+ also matches a
    // line break, and each file is searched as one string, so a command may be wrapped at that
    // point.
    const std::regex predicate(R"(--predicate\s+'([^']*)')");
    int found = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        const std::string name = entry.path().filename();
        const std::string relative = entry.path().lexically_relative(source);
        // These are plain prefixes of the relative path, so "build" also leaves out a sibling such
        // as build-debug. The iterator still walks into these directories; their entries are just
        // passed over.
        if (!entry.is_regular_file() || relative.starts_with("build") ||
            relative.starts_with(".git/") || relative.starts_with("tools/node_modules")) {
            continue;
        }
        if (!name.ends_with(".md") && !name.ends_with(".8") && !name.ends_with(".sh")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        for (std::sregex_iterator match(all.begin(), all.end(), predicate), end; match != end;
             ++match) {
            ++found;
            EXPECT_EQ((*match)[1].str(), std::string("subsystem == \"") + kLogSubsystem + "\"")
                << relative;
        }
    }
    // Without this count the test would pass when the pattern matched nothing at all, since the
    // comparison above runs only for a match.
    EXPECT_GE(found, 2) << "the manual page and the README give one each";
}

}  // namespace
