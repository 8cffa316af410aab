// Feeds arbitrary bytes to the property list reader and takes a profile from
// them, and checks what comes out: a refusal leaves nothing, a tree is never
// deeper than allowed, every minimum taken is one the kernel accepts and
// above the built-in one, and every note is printable text. Built with Core
// Foundation, it holds our own reader to it: the same profile, or our
// reader refusing an encoding only Core Foundation knows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boot_reading.h"
#include "managed_settings.h"
#include "platform/property_list.h"
#include "profile.h"
#include "profile_taken.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

int depthOf(const PropertyValue& value) {
    int deepest = 0;
    for (const auto& entry : value.entries) {
        const int depth = depthOf(entry.value);
        if (depth > deepest) deepest = depth;
    }
    return value.type == PropertyValue::Type::kDictionary ? deepest + 1 : 0;
}

bool printable(const std::string& text) {
    for (const char byte : text) {
        if (byte != '\n' && (byte < 0x20 || byte >= 0x7F)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fillDefaults();
    const SettingsMap builtIn = defaults;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    PropertyValue top;
    if (parsePropertyList(bytes, top) != nullptr) {
        check(top.type == PropertyValue::Type::kOther && top.entries.empty(),
              "a refused list leaves nothing");
    } else {
        check(depthOf(top) <= kDeepestNesting, "no deeper than allowed");
    }

#ifdef SYSCTL_CORE_FOUNDATION_READER
    PropertyValue ours;
    const char* why = parseOwnPropertyList(bytes, ours);
    check(profileTaken(why, ours) == profileTaken(parsePropertyList(bytes, top), top) ||
              (why != nullptr && std::string(why) == kUnknownEncoding),
          "our reader takes what Core Foundation takes");
#endif

    Profile profile;
    takeProfile(bytes, "/p", profile);
    check(printable(profile.notes), "notes are printable text");
    check(profile.notes.empty() || profile.notes.back() == '\n', "notes are whole lines");
    for (const auto& [name, minimum] : profile.minimums) {
        check(builtIn.contains(name), "only managed names");
        check(minimum > builtIn.at(name), "only raises");
        check(name != "kern.sysv.shmmax" || minimum % kShmmaxUnit == 0, "shmmax in pages");
        check(name != "kern.sysv.shmmin", "shmmin is never raised");
        check(managedSetting(name)->kind != SettingKind::kCount || minimum <= kLargestCount,
              "counts the kernel takes");
    }
    return 0;
}
