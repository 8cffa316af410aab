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
// holds more objects than kMostObjects or that refers to itself.
inline constexpr int kDeepestNesting = 32;
inline constexpr std::size_t kMostObjects = 1000000;

// Fills top with the property list bytes hold. Returns nullptr, or why bytes
// hold no property list the tool can read.
const char* parsePropertyList(std::string_view bytes, PropertyValue& top);

// The dictionary entry called key, the last when there are several, or
// nullptr.
inline const PropertyValue* entryOf(const PropertyValue& dictionary, std::string_view key) {
    for (auto entry = dictionary.entries.rbegin(); entry != dictionary.entries.rend(); ++entry) {
        if (entry->key == key) return &entry->value;
    }
    return nullptr;
}
