// The forms our own property list reader reads, each as Core Foundation
// reads it (CFBinaryPList.c, CFPropertyList.c, CFOldStylePList.c): the
// binary form, the XML form, and the old text form of NeXTSTEP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/property_list.h"

using Utf16 = std::vector<std::uint16_t>;

// Each returns nullptr, or why bytes hold no list of that form.
const char* parseBinaryForm(std::string_view bytes, PropertyValue& top);
const char* parseXmlForm(std::string_view utf8, PropertyValue& top);
const char* parseTextForm(const Utf16& units, PropertyValue& top);

// UTF-8 decoded as Core Foundation decodes it into a string: a leading
// byte-order mark dropped, and any sequence that is not UTF-8 refused, but
// for a lone 0xA9, which becomes U+FFFD. False when refused.
bool decodeUtf8(std::string_view bytes, Utf16& units);

// UTF-16 as UTF-8, stopping at the first unpaired surrogate, as Core
// Foundation converts a string to UTF-8 bytes.
std::string encodeUtf8UpToSurrogate(const Utf16& units);
