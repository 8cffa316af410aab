// The old text form of NeXTSTEP ({ key = value; }, ( a, b ), <0fa1>,
// "string"), read by UTF-16 unit as CFOldStylePList.c reads it. Core
// Foundation tries it on every file that is neither binary nor XML. Every
// scalar in it is a string.
#include "linux/property_list_forms.h"
#include "platform/unicode.h"

namespace {

using Type = PropertyValue::Type;

struct Text {
    const Utf16& units;
    std::size_t at = 0;

    bool atEnd() const { return at >= units.size(); }
    std::uint16_t unit() const { return units[at]; }
};

bool isBareCharacter(std::uint16_t unit) {
    return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
           (unit >= '0' && unit <= '9') || unit == '_' || unit == '$' || unit == '/' ||
           unit == ':' || unit == '.' || unit == '-';
}

bool isLineEnd(std::uint16_t unit) {
    return unit == '\n' || unit == '\r' || unit == 0x2028 || unit == 0x2029;
}

// Past blanks and comments; false at the end.
bool skipSpace(Text& text) {
    while (!text.atEnd()) {
        const std::uint16_t unit = text.units[text.at++];
        if ((unit >= 9 && unit <= 0x0D) || unit == ' ' || unit == 0x2028 || unit == 0x2029)
            continue;
        if (unit == '/' && !text.atEnd() && text.unit() == '/') {
            while (!text.atEnd() && !isLineEnd(text.unit())) ++text.at;
            continue;
        }
        if (unit == '/' && !text.atEnd() && text.unit() == '*') {
            ++text.at;
            while (!text.atEnd()) {
                const std::uint16_t inside = text.units[text.at++];
                if (inside == '*' && !text.atEnd() && text.unit() == '/') {
                    ++text.at;
                    break;
                }
            }
            continue;
        }
        --text.at;
        return true;
    }
    return false;
}

int hexValue(std::uint16_t unit) {
    // Core Foundation reads only the low byte of a unit here.
    const auto byte = static_cast<unsigned char>(unit);
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

// After a backslash: up to three octal digits, \U and up to four hex digits,
// a C escape, or the unit itself.
std::uint16_t escaped(Text& text) {
    const std::uint16_t unit = text.units[text.at++];
    if (unit >= '0' && unit <= '7') {
        unsigned value = unit - '0';
        for (int i = 0; i < 2 && !text.atEnd() && text.unit() >= '0' && text.unit() <= '7'; ++i) {
            value = (value << 3) + (text.units[text.at++] - '0');
        }
        value &= 0xFF;
        // A byte of NeXTSTEP's encoding: its upper half is not ASCII.
        return static_cast<std::uint16_t>(value < 0x80 ? value : 0xFFFD);
    }
    if (unit == 'U') {
        unsigned value = 0;
        for (int i = 0; i < 4 && !text.atEnd(); ++i) {
            const int digit = text.unit() < 128 ? hexValue(text.unit()) : -1;
            if (digit < 0) continue;
            ++text.at;
            value = (value << 4) + static_cast<unsigned>(digit);
        }
        return static_cast<std::uint16_t>(value);
    }
    static constexpr std::pair<char, char> kEscapes[] = {
        {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'v', '\v'}};
    for (const auto& [letter, meaning] : kEscapes) {
        if (unit == static_cast<std::uint16_t>(letter)) return static_cast<std::uint16_t>(meaning);
    }
    return unit;
}

// Where a value fails matters: an array whose item failed still ends at
// a ")" found there, as in Core Foundation.
bool quoted(Text& text, std::uint16_t quote, PropertyValue& value) {
    const std::size_t start = text.at;
    Utf16 units;
    while (!text.atEnd() && text.unit() != quote) {
        if (text.unit() != '\\') {
            units.push_back(text.units[text.at++]);
            continue;
        }
        if (++text.at >= text.units.size()) return false;
        units.push_back(escaped(text));
    }
    if (text.atEnd()) {
        text.at = start;
        return false;
    }
    ++text.at;
    value.type = Type::kString;
    appendUtf16(value.text, units.data(), units.size());
    return true;
}

bool bare(Text& text, PropertyValue& value) {
    const std::size_t start = text.at;
    while (!text.atEnd() && isBareCharacter(text.unit())) ++text.at;
    if (text.at == start) return false;
    value.type = Type::kString;
    appendUtf16(value.text, text.units.data() + start, text.at - start);
    return true;
}

bool key(Text& text, PropertyValue& value) {
    if (!skipSpace(text)) return false;
    const std::uint16_t unit = text.unit();
    if (unit == '"' || unit == '\'') {
        ++text.at;
        return quoted(text, unit, value);
    }
    return isBareCharacter(unit) && bare(text, value);
}

bool object(Text& text, int depth, PropertyValue& value);

// Entries up to what is not a key.
bool entries(Text& text, int depth, PropertyValue& dictionary) {
    dictionary.type = Type::kDictionary;
    PropertyValue name;
    while (key(text, name)) {
        if (!skipSpace(text)) return false;
        PropertyValue item;
        if (text.unit() == ';') {
            item = name;  // a strings file's "key;"
        } else if (text.unit() == '=') {
            ++text.at;
            if (!object(text, depth + 1, item)) return false;
        } else {
            return false;
        }
        setEntry(dictionary, name.text, std::move(item));
        if (!skipSpace(text) || text.unit() != ';') return false;
        ++text.at;
        name = PropertyValue{};
    }
    return true;
}

bool array(Text& text, int depth, PropertyValue& value) {
    value.type = Type::kArray;
    PropertyValue item;
    bool more = object(text, depth + 1, item);
    while (more) {
        value.entries.push_back({"", std::move(item)});
        if (!skipSpace(text)) return false;
        if (text.unit() != ',') break;
        ++text.at;
        item = PropertyValue{};
        more = object(text, depth + 1, item);
    }
    if (!skipSpace(text) || text.unit() != ')') return false;
    ++text.at;
    return true;
}

bool data(Text& text, PropertyValue& value) {
    while (!text.atEnd() && text.unit() != '>') {
        const std::uint16_t unit = text.unit();
        if (hexValue(unit) >= 0) {
            if (++text.at >= text.units.size() || hexValue(text.unit()) < 0) return false;
            ++text.at;
        } else if (unit == ' ' || unit == '\n' || unit == '\t' || unit == '\r' || unit == 0x2028 ||
                   unit == 0x2029) {
            ++text.at;
        } else {
            return false;
        }
    }
    if (text.atEnd()) return false;
    ++text.at;
    value.type = Type::kData;
    return true;
}

// One value; false when there is none here, or it is damaged.
bool object(Text& text, int depth, PropertyValue& value) {
    if (depth > kDeepestParse || !skipSpace(text)) return false;
    const std::uint16_t unit = text.units[text.at++];
    if (unit == '{') {
        if (!entries(text, depth, value) || !skipSpace(text) || text.unit() != '}') return false;
        ++text.at;
        return true;
    }
    if (unit == '(') return array(text, depth, value);
    if (unit == '<') return data(text, value);
    if (unit == '"' || unit == '\'') return quoted(text, unit, value);
    --text.at;
    return isBareCharacter(unit) && bare(text, value);
}

}  // namespace

const char* parseTextForm(const Utf16& units, PropertyValue& top) {
    Text text{units};
    // Nothing but blanks and comments is an empty dictionary.
    if (!skipSpace(text)) {
        top.type = Type::kDictionary;
        return nullptr;
    }
    if (!object(text, 0, top)) return "it is not a property list";
    if (!skipSpace(text)) return nullptr;
    if (top.type != Type::kString) return "something follows the property list";
    // A string and more is a strings file: a dictionary without its braces.
    top = PropertyValue{};
    text.at = 0;
    return entries(text, 0, top) ? nullptr : "it is not a property list";
}
