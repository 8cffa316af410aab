// The forms our own property list reader reads, each as Core Foundation
// reads it (CFBinaryPList.c, CFPropertyList.c, CFOldStylePList.c): the
// binary form, the XML form, and the old text form of NeXTSTEP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/property_list.h"

using Utf16 = std::vector<std::uint16_t>;

// How deep Core Foundation's parsers nest before they refuse a file: what
// lies deeper than kDeepestNesting is refused by the tool all the same, but
// a set's items, which the tool is not given, only here.
inline constexpr int kDeepestParse = 512;

// Sets key to value in a dictionary: of keys that repeat in XML or the old
// text form, Core Foundation keeps the last.
inline void setEntry(PropertyValue& dictionary, std::string key, PropertyValue value) {
    for (PropertyEntry& entry : dictionary.entries) {
        if (entry.key == key) {
            entry.value = std::move(value);
            return;
        }
    }
    dictionary.entries.push_back({std::move(key), std::move(value)});
}

// Each returns nullptr, or why bytes hold no list of that form.
const char* parseBinaryForm(std::string_view bytes, PropertyValue& top);
const char* parseXmlForm(std::string_view utf8, PropertyValue& top);
const char* parseTextForm(const Utf16& units, PropertyValue& top);

// UTF-8 decoded as Core Foundation decodes it into a string: a leading
// byte-order mark dropped, and any sequence that is not UTF-8 refused, but
// for a lone 0xA9, which becomes U+FFFD. False when refused.
bool decodeUtf8(std::string_view bytes, Utf16& units);
