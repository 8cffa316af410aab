// What the tool takes from a property list as one reader read it: whether
// it was read at all, whether it was a dictionary, EnforceAtBoot, and each
// minimum raised. Two readers agree on a file when these are the same.
#pragma once

#include <string>

#include "platform/property_list.h"
#include "profile.h"

inline std::string profileTaken(const char* why, const PropertyValue& top) {
    if (why != nullptr) return "unread";
    if (top.type != PropertyValue::Type::kDictionary) return "not a dictionary";
    Profile profile;
    takeProfileList(top, "/p", profile);
    std::string taken = profile.enforceAtBoot ? "EnforceAtBoot=true" : "EnforceAtBoot=false";
    for (const auto& [name, minimum] : profile.minimums) {
        taken += " " + name + "=" + std::to_string(minimum);
    }
    return taken;
}
