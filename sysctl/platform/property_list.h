// A property list as the tool reads one: on macOS through Core Foundation;
// elsewhere through our own reader, which gives Core Foundation's answer on
// the same bytes. A Linux build may read through Core Foundation built for
// Linux instead, so that tests can hold our reader to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct PropertyEntry;

struct PropertyValue {
    enum class Type {
        kDictionary,
        kArray,
        kString,
        kInteger,
        kReal,
        kBoolean,
        kDate,
        kData,
        kOther
    };
    Type type = Type::kOther;
    // Core Foundation's value; for an integer written outside long long,
    // its low 64 bits, and integerFits is false.
    long long integer = 0;
    bool integerFits = true;
    bool boolean = false;
    std::string text;  // a string's UTF-8
    // A dictionary's, one for each key: of keys that repeat, the one Core
    // Foundation keeps (the last in XML, the first in the binary form). An
    // array's items, with empty keys.
    std::vector<PropertyEntry> entries;
};

struct PropertyEntry {
    std::string key;
    PropertyValue value;
};

// Containers nested deeper than this are refused, as is a binary list that
// refers to itself. A binary list may refer to one object from many places,
// so what a reader takes is counted at each visit of an object: a list that
// takes more objects or string bytes than these is refused, whatever it
// would have come to in full.
inline constexpr int kDeepestNesting = 32;
inline constexpr std::size_t kMostObjects = 10000;
inline constexpr std::size_t kMostText = std::size_t{1} << 20;

// What a reader has taken so far.
struct PropertyBudget {
    std::size_t objects = 0;
    std::size_t text = 0;
};

// Count one more object, or bytes more of text; each returns why that is over
// budget, or nullptr.
inline const char* countObject(PropertyBudget& budget) {
    return ++budget.objects > kMostObjects ? "it holds too many objects" : nullptr;
}
inline const char* countText(PropertyBudget& budget, std::size_t bytes) {
    if (bytes > kMostText - budget.text) return "it holds too much text";
    budget.text += bytes;
    return nullptr;
}

// Fills top with the property list bytes hold, as Core Foundation reads it.
// Returns nullptr, or why bytes hold no property list the tool can read.
const char* parsePropertyList(std::string_view bytes, PropertyValue& top);

#ifndef __APPLE__
// Our own reader, which parsePropertyList is unless the build reads through
// Core Foundation.
const char* parseOwnPropertyList(std::string_view bytes, PropertyValue& top);

// Why our reader refuses a file that declares an encoding it does not read.
inline constexpr const char* kUnknownEncoding = "its declared encoding is not one the tool reads";
#endif

// The dictionary entry called key, or nullptr.
inline const PropertyValue* entryOf(const PropertyValue& dictionary, std::string_view key) {
    for (const PropertyEntry& entry : dictionary.entries) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}
