// Our own property list reader: it gives the tool what Core Foundation's
// CFPropertyListCreateWithData gives on the same bytes. As there, the binary
// form is tried first, then the text, decoded by its byte-order mark or its
// declared encoding, as XML and then as the old text form.
#include "platform/property_list.h"

#include <cstdint>

#include "linux/property_list_forms.h"
#include "platform/unicode.h"

namespace {

using Type = PropertyValue::Type;

enum class Encoding {
    kUtf8,
    kLatin1,
    kWindowsLatin1,
    kUtf16,
    kUtf16Big,
    kUtf16Little,
    kUtf32,
    kUtf32Big,
    kUtf32Little,
    kUnknown
};

// A declared name, compared as ICU compares them: letters in any case and
// digits, all else left out. Core Foundation knows many more; for those the
// tool refuses the file. "macintosh" is among them: Core Foundation's value
// for it reads as its own failure, and it refuses the file too.
Encoding encodingNamed(std::string_view declared) {
    // Core Foundation takes the name as ASCII, all of it, or knows none;
    // then it passes it on as a C string, and ICU looks up no name of 60
    // bytes or more.
    for (const char byte : declared) {
        if (static_cast<unsigned char>(byte) >= 0x80) return Encoding::kUnknown;
    }
    declared = declared.substr(0, declared.find('\0'));
    if (declared.size() >= 60) return Encoding::kUnknown;
    std::string name;
    for (const char byte : declared) {
        if (byte >= 'A' && byte <= 'Z') name += static_cast<char>(byte - 'A' + 'a');
        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) name += byte;
    }
    static constexpr std::pair<std::string_view, Encoding> kNames[] = {
        {"utf8", Encoding::kUtf8},
        {"iso88591", Encoding::kLatin1},
        {"latin1", Encoding::kLatin1},
        {"l1", Encoding::kLatin1},
        {"csisolatin1", Encoding::kLatin1},
        {"isoir100", Encoding::kLatin1},
        {"ibm819", Encoding::kLatin1},
        {"cp819", Encoding::kLatin1},
        {"usascii", Encoding::kLatin1},
        {"ascii", Encoding::kLatin1},
        {"csascii", Encoding::kLatin1},
        {"windows1252", Encoding::kWindowsLatin1},
        {"cp1252", Encoding::kWindowsLatin1},
        {"utf16", Encoding::kUtf16},
        {"utf16be", Encoding::kUtf16Big},
        {"utf16le", Encoding::kUtf16Little},
        {"utf32", Encoding::kUtf32},
        {"utf32be", Encoding::kUtf32Big},
        {"utf32le", Encoding::kUtf32Little}};
    for (const auto& [known, encoding] : kNames) {
        if (name == known) return encoding;
    }
    return Encoding::kUnknown;
}

// The encoding of a text file, and how many bytes of a byte-order mark to
// skip: by the mark, then by "<?xml ... encoding=" at the very start.
Encoding encodingOf(std::string_view bytes, std::size_t& skip) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t size = bytes.size();
    skip = 0;
    if (size > 4 && bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        skip = 4;
        return Encoding::kUtf32Big;
    }
    if (size > 4 && bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        skip = 4;
        return Encoding::kUtf32Little;
    }
    if (size > 3 && bytes.starts_with("\xEF\xBB\xBF")) {
        skip = 3;
        return Encoding::kUtf8;
    }
    if (size > 2 && (byte(0) == 0xFF || byte(0) == 0xFE || byte(0) == 0 || byte(1) == 0)) {
        skip = 2;
        if (byte(0) == 0xFF && byte(1) == 0xFE) return Encoding::kUtf16Little;
        if (byte(0) == 0xFE && byte(1) == 0xFF) return Encoding::kUtf16Big;
        if (byte(0) == 0 || byte(1) == 0) return Encoding::kUtf16;
        skip = 0;
    }
    if (!bytes.starts_with("<?xml")) return Encoding::kUtf8;
    for (std::size_t at = 5; at < size;) {
        const char here = bytes[at];
        if (here == '?' || here == '>') return Encoding::kUtf8;
        ++at;
        if (at + 8 >= size) return Encoding::kUnknown;
        if (here != 'e' || bytes.substr(at, 8) != "ncoding=") continue;
        at += 8;
        const char quote = bytes[at];
        if (quote != '"' && quote != '\'') return Encoding::kUtf8;
        const std::size_t end = bytes.find(quote, at + 1);
        if (end == std::string_view::npos) return Encoding::kUtf8;
        return encodingNamed(bytes.substr(at + 1, end - at - 1));
    }
    return Encoding::kUtf8;
}

// Bytes in an encoding other than UTF-8 as UTF-16, as Core Foundation
// decodes them: UTF-16 unchecked, UTF-32 refused outside Unicode's scalar
// values, and big-endian without a byte-order mark.
bool decode(std::string_view bytes, Encoding encoding, Utf16& units) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    // Windows' Latin 1 from 0x80 to 0x9F; 0 where it has no character.
    static constexpr std::uint16_t kWindows[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (encoding == Encoding::kLatin1 || encoding == Encoding::kWindowsLatin1) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            std::uint16_t unit = static_cast<std::uint16_t>(byte(i));
            if (encoding == Encoding::kWindowsLatin1 && unit >= 0x80 && unit < 0xA0) {
                unit = kWindows[unit - 0x80];
                if (unit == 0) return false;
            }
            units.push_back(unit);
        }
        return true;
    }
    const bool wide = encoding == Encoding::kUtf32 || encoding == Encoding::kUtf32Big ||
                      encoding == Encoding::kUtf32Little;
    const std::size_t width = wide ? 4 : 2;
    if (bytes.empty()) return true;
    if (bytes.size() < width) return false;
    const auto unitAt = [&](std::size_t i, bool big) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            value |= byte(i + k) << (8 * (big ? width - 1 - k : k));
        }
        return value;
    };
    // Plain UTF-16 is taken as it lies in memory, little-endian on every Mac,
    // with no byte-order mark looked for.
    bool big = encoding != Encoding::kUtf16Little && encoding != Encoding::kUtf32Little &&
               encoding != Encoding::kUtf16;
    std::size_t at = 0;
    if (encoding == Encoding::kUtf32) {
        const std::uint32_t mark = unitAt(0, false);
        if (mark == 0x0000FEFFu || mark == 0xFFFE0000u) at = width;
        if (mark == 0x0000FEFFu) big = false;
    }
    for (; at + width <= bytes.size(); at += width) {
        const std::uint32_t unit = unitAt(at, big);
        if (wide && (unit > 0x10FFFF || (unit >= 0xD800 && unit < 0xE000))) return false;
        if (unit >= 0x10000) {
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((unit - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((unit - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(unit));
        }
    }
    return true;
}

// UTF-16 as UTF-8 up to its first unpaired surrogate, where Core
// Foundation's conversion to UTF-8 bytes stops.
std::string encodeUtf8UpToSurrogate(const Utf16& units) {
    std::size_t end = 0;
    while (end < units.size()) {
        const std::uint16_t unit = units[end];
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool paired =
            high && end + 1 < units.size() && units[end + 1] >= 0xDC00 && units[end + 1] < 0xE000;
        if (paired) {
            end += 2;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            break;
        } else {
            ++end;
        }
    }
    std::string text;
    appendUtf16(text, units.data(), end);
    return text;
}

// The XML form, and the old text form if that fails; for a file that starts
// as XML, why the XML failed.
const char* parseDecoded(std::string_view bytes, PropertyValue& top) {
    std::size_t skip = 0;
    const Encoding encoding = encodingOf(bytes, skip);
    if (encoding == Encoding::kUnknown) return kUnknownEncoding;
    Utf16 units;
    std::string converted;
    std::string_view xml = bytes.substr(skip);
    if (encoding != Encoding::kUtf8) {
        if (!decode(xml, encoding, units)) return "it is not in its declared encoding";
        converted = encodeUtf8UpToSurrogate(units);
        if (converted.empty()) return "it is empty";
        xml = converted;
    }
    const char* asXml = parseXmlForm(xml, top);
    if (asXml == nullptr) return nullptr;
    top = PropertyValue{};
    const std::size_t start = xml.find_first_not_of(" \t\r\n");
    const bool looksXml = start != std::string_view::npos && xml[start] == '<';
    if (encoding == Encoding::kUtf8 && !decodeUtf8(bytes, units)) {
        return looksXml ? asXml : "it is not UTF-8";
    }
    if (units.empty()) return looksXml ? asXml : "it is empty";
    const char* asText = parseTextForm(units, top);
    return asText == nullptr || !looksXml ? asText : asXml;
}

// What both readers refuse of a tree that was read: containers nested too
// deep, and more objects or text than any profile holds.
const char* checkTree(const PropertyValue& value, int depth, PropertyBudget& budget) {
    if (const char* why = countObject(budget); why != nullptr) return why;
    if (value.type == Type::kString) return countText(budget, value.text.size());
    if (value.type != Type::kDictionary && value.type != Type::kArray) return nullptr;
    if (depth >= kDeepestNesting) return "nested too deep";
    for (const PropertyEntry& entry : value.entries) {
        if (const char* why = checkTree(entry.value, depth + 1, budget); why != nullptr) return why;
        if (value.type == Type::kArray) continue;
        if (const char* why = countObject(budget); why != nullptr) return why;
        if (const char* why = countText(budget, entry.key.size()); why != nullptr) return why;
    }
    return nullptr;
}

}  // namespace

bool decodeUtf8(std::string_view bytes, Utf16& units) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned head = byte(i);
        const std::size_t extra = head < 0xC0   ? 0
                                  : head < 0xE0 ? 1
                                  : head < 0xF0 ? 2
                                  : head < 0xF8 ? 3
                                                : 4;
        if (extra > bytes.size() - i - 1) return false;
        bool legal = extra <= 3 && !(head >= 0x80 && head < 0xC2) && head <= 0xF4;
        for (std::size_t k = 1; legal && k <= extra; ++k) legal = (byte(i + k) & 0xC0) == 0x80;
        if (legal && extra > 0) {
            const unsigned second = byte(i + 1);
            legal = !(head == 0xE0 && second < 0xA0) && !(head == 0xED && second > 0x9F) &&
                    !(head == 0xF0 && second < 0x90) && !(head == 0xF4 && second > 0x8F);
        }
        if (!legal) {
            if (head != 0xA9) return false;
            units.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::uint32_t point = extra == 0 ? head : head & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) point = point << 6 | (byte(i + k) & 0x3F);
        if (point >= 0x10000) {
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((point - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(point));
        }
        i += extra + 1;
    }
    return true;
}

const char* parseOwnPropertyList(std::string_view bytes, PropertyValue& top) {
    top = PropertyValue{};
    if (bytes.empty()) return "it is empty";
    // A file that fails as binary is read again as text, as Core Foundation
    // does. The binary form counts what it takes as it reads, since one
    // object may stand in many places; a text form holds no more than its
    // bytes, and is checked once read.
    const char* why = parseBinaryForm(bytes, top);
    if (why != nullptr) {
        top = PropertyValue{};
        const char* asText = parseDecoded(bytes, top);
        if (asText == nullptr) {
            PropertyBudget budget;
            why = checkTree(top, 0, budget);
        } else if (!bytes.starts_with("bplist")) {
            why = asText;
        }
    }
    if (why != nullptr) top = PropertyValue{};
    return why;
}

#ifndef SYSCTL_CORE_FOUNDATION_READER
const char* parsePropertyList(std::string_view bytes, PropertyValue& top) {
    return parseOwnPropertyList(bytes, top);
}
#endif
