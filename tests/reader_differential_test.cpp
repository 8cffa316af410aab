// Our own reader held to Core Foundation's: the same bytes, in every form
// and spelling, must give the tool the same profile through both.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/property_list.h"
#include "profile_forms.h"
#include "profile_taken.h"
#include "settings_file.h"

namespace {

TEST(ReaderDifferentialTest, OurReaderTakesWhatCoreFoundationTakes) {
    fillDefaults();
    std::mt19937_64 random(20270104);
    constexpr int kInputs = 120000;
    int differences = 0;
    int unknownEncodings = 0;
    for (int i = 0; i < kInputs; ++i) {
        const std::string bytes = generatedProfile(random);
        PropertyValue ours;
        PropertyValue theirs;
        const char* why = parseOwnPropertyList(bytes, ours);
        const std::string taken = profileTaken(why, ours);
        const std::string expected = profileTaken(parsePropertyList(bytes, theirs), theirs);
        if (taken == expected) continue;
        // Our reader knows a few spellings of a few encodings, and refuses a
        // file that declares any other; Core Foundation knows ICU's.
        if (why != nullptr && std::string(why) == kUnknownEncoding) {
            ++unknownEncodings;
            continue;
        }
        if (++differences <= 10) {
            ADD_FAILURE() << "input " << i << ": " << quotedText(bytes, bytes.size())
                          << "\n  Core Foundation: " << expected
                          << "\n  our reader:      " << taken;
        }
    }
    EXPECT_EQ(differences, 0) << "of " << kInputs << " inputs";
    std::printf("%d of %d inputs declare an encoding that only Core Foundation reads\n",
                unknownEncodings, kInputs);
}

}  // namespace
