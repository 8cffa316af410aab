// A property list as the tool reads one: on macOS through Core Foundation;
// elsewhere through our own reader of the XML and binary forms.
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
    long long integer = 0;
    bool integerFits = true;  // false for an integer outside long long
    bool boolean = false;
    std::string text;  // a string's UTF-8
    // A dictionary's, in the order read; a later duplicate key wins.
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

// The dictionary entry called key, the last when there are several, or
// nullptr.
inline const PropertyValue* entryOf(const PropertyValue& dictionary, std::string_view key) {
    for (auto entry = dictionary.entries.rbegin(); entry != dictionary.entries.rend(); ++entry) {
        if (entry->key == key) return &entry->value;
    }
    return nullptr;
}
