// The XML form, read as CFPropertyList.c reads it: by bytes, with UTF-8
// checked only where a string is made, any element as the top one, and
// nothing read after it.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "linux/property_list_forms.h"
#include "platform/unicode.h"

namespace {

using Type = PropertyValue::Type;

// The input, a read position and the first failure, shared by the readers below. They move at
// forward and never past bytes.size(), which the unsigned subtractions and substr calls rely on.
// byte() does no bounds check, so test atEnd() or the remaining length first.
struct Xml {
    std::string_view bytes;
    std::size_t at = 0;
    const char* error = nullptr;

    bool atEnd() const { return at >= bytes.size(); }
    char byte(std::size_t i) const { return bytes[i]; }
    // Keeps the first reason, so an outer reader's broader message cannot replace the precise
    // inner one. Returning false lets a reader fail in one statement. The pointer is handed out by
    // parseXmlForm after xml is gone, so pass string literals only.
    bool fail(const char* why) {
        if (error == nullptr) error = why;
        return false;
    }
};

bool isBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

void skipBlanks(Xml& xml) {
    while (!xml.atEnd() && isBlank(xml.byte(xml.at))) ++xml.at;
}

// From, to just past the next end ("-->" of a comment, "?>" of a processing
// instruction); an end that is the last bytes of the file does not count.
bool skipPast(Xml& xml, std::size_t from, std::string_view end) {
    // On success at is just past the end mark; on failure it does not move and only the error
    // tells. From may lie beyond the input: the loop then does not run and the construct counts as
    // unclosed.
    for (std::size_t p = from; p + end.size() < xml.bytes.size(); ++p) {
        if (xml.bytes.substr(p, end.size()) == end) {
            xml.at = p + end.size();
            return true;
        }
    }
    return xml.fail("a comment or processing instruction is not closed");
}

// From just past "<!": a document type, which may not declare anything.
bool skipDocumentType(Xml& xml) {
    // At may equal the size here; substr then gives an empty view and the comparison fails. From
    // there the first '>' ends the type, and a '[' before it refuses the list.
    if (xml.bytes.substr(xml.at, 7) != "DOCTYPE") return xml.fail("a document type is damaged");
    xml.at += 7;
    for (; !xml.atEnd(); ++xml.at) {
        if (xml.byte(xml.at) == '[') return xml.fail("a document type with declarations");
        if (xml.byte(xml.at) == '>') {
            ++xml.at;
            return true;
        }
    }
    return xml.fail("truncated");
}

// Expects at on the '<' of the closing tag and does not skip blanks before it. Blanks are allowed
// only between the name and '>'. The + 3 counts "</" and ">", so "dict" needs at least seven
// bytes. A longer name such as "dictx" fails at the test for '>'.
bool closeTag(Xml& xml, std::string_view name) {
    if (xml.bytes.size() - xml.at < name.size() + 3) return xml.fail("truncated");
    if (xml.bytes.substr(xml.at, 2) != "</" || xml.bytes.substr(xml.at + 2, name.size()) != name) {
        return xml.fail("an element is not closed");
    }
    xml.at += 2 + name.size();
    skipBlanks(xml);
    if (xml.atEnd()) return xml.fail("truncated");
    if (xml.byte(xml.at) != '>') return xml.fail("an element is not closed");
    ++xml.at;
    return true;
}

// A string made of text: UTF-8 as Core Foundation takes it.
bool makeString(Xml& xml, std::string_view text, std::string& out) {
    // The round trip through UTF-16 checks the bytes and rebuilds the text by appendUtf16, the
    // same routine the text form uses for its strings.
    Utf16 units;
    if (!decodeUtf8(text, units)) return xml.fail("a string is not UTF-8");
    out.clear();
    appendUtf16(out, units.data(), units.size());
    return true;
}

// Called with at on '&'. The character is appended as UTF-8 bytes, so that makeString or readReal
// later decodes references and literal text together.
bool readReference(Xml& xml, std::string& text) {
    ++xml.at;  // past '&'
    const std::size_t left = xml.bytes.size() - xml.at;
    const std::string_view rest = xml.bytes.substr(xml.at);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
    if (left < 1) return xml.fail("truncated");
    if (rest[0] != '#') {
        for (const auto& [name, byte] : kNamed) {
            if (rest.starts_with(name)) {
                xml.at += name.size();
                text += byte;
                return true;
            }
        }
        return xml.fail("an entity the tool does not know");
    }
    // Left counts the bytes up to the end of the file, not of the reference. Four of them keep the
    // reads of the byte after '#' and of the one after an 'x' in range.
    if (left < 4) return xml.fail("truncated");
    ++xml.at;
    // Only a small x marks hexadecimal; a capital X falls through to the digit loop and is refused
    // there.
    const bool hex = xml.byte(xml.at) == 'x';
    if (hex) ++xml.at;
    std::uint32_t point = 0;
    // At most eight digits; no digit at all is U+0000.
    for (int read = 1; !xml.atEnd(); ++read) {
        const char digit = xml.byte(xml.at++);
        if (digit == ';') {
            // Surrogates and points above U+10FFFF have no UTF-8 form, so they are refused before
            // appendUtf8 sees them.
            if (point > 0x10FFFF || (point >= 0xD800 && point < 0xE000)) {
                return xml.fail("a character reference is damaged");
            }
            appendUtf8(text, point);
            return true;
        }
        // The ';' is tested first, so eight digits and then ';' pass, while a ninth digit fails.
        // Eight digits cannot overflow 32 bits: at most 0xFFFFFFFF in hexadecimal or 99999999 in
        // decimal. For "&#x41;" point goes 4, then 4 * 16 + 1 = 65, which is 'A'.
        if (read > 8) return xml.fail("a character reference is damaged");
        point *= hex ? 16 : 10;
        if (digit >= '0' && digit <= '9') {
            point += static_cast<std::uint32_t>(digit - '0');
        } else if (hex && digit >= 'a' && digit <= 'f') {
            point += static_cast<std::uint32_t>(digit - 'a' + 10);
        } else if (hex && digit >= 'A' && digit <= 'F') {
            point += static_cast<std::uint32_t>(digit - 'A' + 10);
        } else {
            return xml.fail("a character reference is damaged");
        }
    }
    return xml.fail("truncated");
}

// The text of a string or key, with references and CDATA sections, up to the
// next tag.
bool readText(Xml& xml, std::string& bytes) {
    // Leaves at on the '<' that ends the text. Reaching the end of the file is not an error here:
    // the closeTag that follows finds no bytes left and reports it as truncated.
    while (!xml.atEnd()) {
        const char byte = xml.byte(xml.at);
        if (byte == '<') {
            if (xml.at + 1 >= xml.bytes.size() || xml.byte(xml.at + 1) != '!') break;
            // A CDATA section is the only "<!" allowed inside text, so even a comment within a
            // string refuses the list.
            if (xml.bytes.substr(xml.at, 9) != "<![CDATA[") {
                return xml.fail(xml.bytes.size() - xml.at < 9 ? "truncated" : "markup in a string");
            }
            const std::size_t begin = xml.at + 9;
            std::size_t end = begin;
            while (end + 2 < xml.bytes.size() && xml.bytes.substr(end, 3) != "]]>") ++end;
            if (end + 2 >= xml.bytes.size()) return xml.fail("a CDATA section is not closed");
            // Copied as it stands: "&amp;" inside a section stays five characters.
            bytes.append(xml.bytes.substr(begin, end - begin));
            xml.at = end + 3;
        } else if (byte == '&') {
            if (!readReference(xml, bytes)) return false;
        } else {
            bytes += byte;
            ++xml.at;
        }
    }
    return true;
}

// Name is the one from the opening tag, "key" or "string", so a key cannot be closed as a string.
bool readString(Xml& xml, std::string_view name, PropertyValue& value) {
    std::string bytes;
    if (!readText(xml, bytes)) return false;
    value.type = Type::kString;
    return makeString(xml, bytes, value.text) && closeTag(xml, name);
}

// What Core Foundation skips around an integer's sign, byte by byte: control
// bytes and blanks, 0x7F to 0xA0, and the first byte of some of Unicode's
// spaces (its test of the third byte reads 80, not 0x80).
bool isIntegerSpace(std::string_view rest) {
    // Rest must not be empty. Only a lead byte is judged by its neighbours; trailing bytes from
    // 0x80 to 0xA0 pass the first test alone. E2 80 83 is thus skipped in three calls, one byte
    // each.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    if (byte(0) < 0x21 || (byte(0) > 0x7E && byte(0) < 0xA1)) return true;
    if ((byte(0) != 0xE2 && byte(0) != 0xE3) || rest.size() < 3) return false;
    if (byte(0) == 0xE2 && byte(1) == 0x80) {
        return (byte(2) >= 80 && byte(2) <= 0x8B) || byte(2) == 0xAF;
    }
    if (byte(0) == 0xE2 && byte(1) == 0x81) return byte(2) == 0x9F;
    return byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80;
}

// Blanks, a sign, blanks, then decimal digits or 0x and hexadecimal ones
// right up to "<". Beyond 64 bits it refuses the list; from 2^63 to 2^64 - 1
// Core Foundation holds a number that gives a long long only as its low 64
// bits.
bool readInteger(Xml& xml, PropertyValue& value) {
    const auto skipSpace = [&] {
        while (!xml.atEnd() && isIntegerSpace(xml.bytes.substr(xml.at))) ++xml.at;
    };
    skipSpace();
    if (xml.atEnd()) return xml.fail("truncated");
    if (xml.byte(xml.at) == '<') return xml.fail("an integer is empty");
    const bool negative = xml.byte(xml.at) == '-';
    if (negative || xml.byte(xml.at) == '+') {
        ++xml.at;
        skipSpace();
    }
    if (xml.atEnd()) return xml.fail("truncated");
    bool hex = false;
    // Tells a real zero from a missing number. The 0 of a "0x" prefix does not count, so "0x"
    // alone or a lone sign is damaged, while "0", "-0" and "0x0" give 0. Leading zeros do not mean
    // octal: "010" is ten.
    bool zeros = false;
    if (xml.byte(xml.at) == '0') {
        hex = xml.at + 1 < xml.bytes.size() &&
              (xml.byte(xml.at + 1) == 'x' || xml.byte(xml.at + 1) == 'X');
        zeros = !hex;
        xml.at += hex ? 2 : 1;
    }
    for (; !xml.atEnd() && xml.byte(xml.at) == '0'; ++xml.at) zeros = true;
    if (xml.atEnd()) return xml.fail("truncated");
    value.type = Type::kInteger;
    if (xml.byte(xml.at) == '<') {
        value.integer = 0;
        return zeros ? closeTag(xml, "integer") : xml.fail("an integer is damaged");
    }
    const unsigned base = hex ? 16 : 10;
    std::uint64_t magnitude = 0;
    for (; !xml.atEnd() && xml.byte(xml.at) != '<'; ++xml.at) {
        const char digit = xml.byte(xml.at);
        // 16 stands for no digit, as it is not below either base. One comparison then refuses
        // letters in a decimal number, a second sign and blanks after the digits.
        unsigned figure = 16;
        if (digit >= '0' && digit <= '9') figure = static_cast<unsigned>(digit - '0');
        if (digit >= 'a' && digit <= 'f') figure = static_cast<unsigned>(digit - 'a' + 10);
        if (digit >= 'A' && digit <= 'F') figure = static_cast<unsigned>(digit - 'A' + 10);
        if (figure >= base) return xml.fail("an integer is damaged");
        // Tested before multiplying, since the product could wrap unnoticed. In decimal,
        // 1844674407370955161 may still take a 5, giving 2^64 - 1; with a 6 the bound drops to
        // 1844674407370955160 and the number is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - figure) / base) {
            return xml.fail("an integer is beyond 64 bits");
        }
        magnitude = magnitude * base + figure;
        const std::uint64_t largest = std::numeric_limits<long long>::max();
        // A negative number may reach 2^63, one more than the largest positive long long.
        if (negative && magnitude > largest + 1) return xml.fail("an integer is beyond 64 bits");
    }
    if (xml.atEnd()) return xml.fail("truncated");
    const std::uint64_t largest = std::numeric_limits<long long>::max();
    // A negative magnitude was already held to 2^63 in the loop, so only a positive one can fail
    // to fit.
    value.integerFits = negative || magnitude <= largest;
    // Negated while unsigned, where wrapping is defined, so the lowest long long needs no special
    // case: 0 - 2^63 is 2^63 again, and converts to -2^63. A positive 2^64 - 1 comes out as -1
    // with integerFits false.
    value.integer = static_cast<long long>(negative ? 0 - magnitude : magnitude);
    return closeTag(xml, "integer");
}

// Base64, as Core Foundation decodes it: a byte above 0x7F refuses the list,
// anything else that is not of the alphabet is skipped.
bool readData(Xml& xml, PropertyValue& value) {
    // The bytes are checked but not decoded or kept; value receives only its type.
    for (; !xml.atEnd() && xml.byte(xml.at) != '<'; ++xml.at) {
        if (static_cast<unsigned char>(xml.byte(xml.at)) >= 0x80) {
            return xml.fail("data is not base64");
        }
    }
    value.type = Type::kData;
    return closeTag(xml, "data");
}

bool readTwoDigits(Xml& xml) {
    // Asks for a byte after the two digits as well, because a separator must follow each pair. The
    // position moves on even when they are not digits, which is harmless as readDate then gives
    // up.
    if (xml.at + 2 >= xml.bytes.size()) return false;
    const bool digits = std::isdigit(static_cast<unsigned char>(xml.byte(xml.at))) != 0 &&
                        std::isdigit(static_cast<unsigned char>(xml.byte(xml.at + 1))) != 0;
    xml.at += 2;
    return digits;
}

// YYYY-MM-DDThh:mm:ssZ, with any number of year digits, even none, and an
// optional "-" before them.
bool readDate(Xml& xml, PropertyValue& value) {
    if (!xml.atEnd() && xml.byte(xml.at) == '-') ++xml.at;
    while (!xml.atEnd() && std::isdigit(static_cast<unsigned char>(xml.byte(xml.at))) != 0) {
        ++xml.at;
    }
    bool good = !xml.atEnd() && xml.byte(xml.at) == '-';
    if (good) ++xml.at;
    // Each round takes two digits and the separator after them: month '-', day 'T', hour ':',
    // minute ':', second 'Z'. Once good is false, the remaining rounds read nothing.
    for (const char separator : {'-', 'T', ':', ':', 'Z'}) {
        good = good && readTwoDigits(xml) && !xml.atEnd() && xml.byte(xml.at) == separator;
        if (good) ++xml.at;
    }
    value.type = Type::kDate;
    // If closeTag failed, its own reason is already set and stays.
    return good && closeTag(xml, "date") ? true : xml.fail("a date is damaged");
}

// What strtod takes of the characters a real may hold, all of the text.
bool isReal(const Utf16& units) {
    static constexpr std::string_view kSpecial[] = {"nan",  "+infinity", "-infinity", "infinity",
                                                    "-inf", "inf",       "+inf"};
    std::string lower;
    for (const std::uint16_t unit : units) {
        // Anything outside ASCII becomes a byte that occurs in none of the special names, so it
        // cannot match by being cut down to its low byte.
        lower += unit < 0x80 ? static_cast<char>(std::tolower(unit)) : '\x80';
    }
    for (const std::string_view special : kSpecial) {
        if (lower == special) return true;
    }
    std::size_t i = 0;
    const auto space = [](std::uint32_t unit) {
        return unit < 0x21 || (unit > 0x7E && unit < 0xA1) || (unit >= 0x2000 && unit <= 0x200B) ||
               unit == 0x3000;
    };
    while (i < units.size() && space(units[i])) ++i;
    std::string number;
    for (; i < units.size(); ++i) {
        const std::uint16_t unit = units[i];
        // Collecting only these characters keeps from strtod the other forms it accepts, such as
        // hexadecimal: "0x10" stops at the x and is refused.
        const bool part = (unit >= '0' && unit <= '9') || unit == '+' || unit == '-' ||
                          unit == '.' || unit == 'e' || unit == 'E';
        if (!part) break;
        number += static_cast<char>(unit);
    }
    // Blanks may lead but not trail: in "1.5 " the loop stops at the blank, before the end of
    // units.
    if (number.empty() || i != units.size()) return false;
    char* end = nullptr;
    (void)std::strtod(number.c_str(), &end);
    // strtod must use up everything: of "1e" it takes "1" and of "1.2.3" it takes "1.2", so both
    // are refused. The number itself is not kept.
    return end == number.c_str() + number.size();
}

bool readReal(Xml& xml, PropertyValue& value) {
    std::string bytes;
    Utf16 units;
    if (!readText(xml, bytes)) return false;
    if (!decodeUtf8(bytes, units)) return xml.fail("a string is not UTF-8");
    value.type = Type::kReal;
    if (!isReal(units)) return xml.fail("a real number is damaged");
    return closeTag(xml, "real");
}

// IsKey may be null when the caller does not care whether the element was a key; otherwise it is
// cleared first and set by readElement.
bool readContent(Xml& xml, int depth, bool* isKey, PropertyValue& value);

bool readElement(Xml& xml, int depth, bool* isKey, PropertyValue& value);

bool readPlist(Xml& xml, int depth, PropertyValue& value) {
    if (!readContent(xml, depth, nullptr, value)) return xml.fail("a plist element is empty");
    PropertyValue more;
    // Here false is the wanted answer, but it can also mean a failure, so the error must be
    // checked before the closing tag.
    if (readContent(xml, depth, nullptr, more)) return xml.fail("a plist element holds two values");
    if (xml.error != nullptr) return false;
    return closeTag(xml, "plist");
}

bool readArray(Xml& xml, int depth, PropertyValue& value) {
    value.type = Type::kArray;
    PropertyValue item;
    while (readContent(xml, depth, nullptr, item)) {
        value.entries.push_back({"", std::move(item)});
        // A moved-from item has no promised content, and the array and dictionary readers add to
        // what they are given, so each element needs a fresh one.
        item = PropertyValue{};
    }
    return xml.error == nullptr && closeTag(xml, "array");
}

bool readDictionary(Xml& xml, int depth, PropertyValue& value) {
    value.type = Type::kDictionary;
    for (;;) {
        bool isKey = false;
        PropertyValue key;
        if (!readContent(xml, depth, &isKey, key)) break;
        if (!isKey) return xml.fail("a dictionary value has no key");
        PropertyValue item;
        // No isKey is passed, so a key element in the value's place is taken as a string: keys a
        // and b in a row make the entry a = "b".
        if (!readContent(xml, depth, nullptr, item))
            return xml.fail("a dictionary key has no value");
        setEntry(value, std::move(key.text), std::move(item));
    }
    if (xml.error != nullptr || !closeTag(xml, "dict")) return false;
    // A keyed archiver's reference, {CF$UID: number}, is a UID.
    if (value.entries.size() == 1 && value.entries[0].key == "CF$UID" &&
        (value.entries[0].value.type == Type::kInteger ||
         value.entries[0].value.type == Type::kReal)) {
        // The dictionary and its number are dropped; what remains is a newly made PropertyValue.
        value = PropertyValue{};
    }
    return true;
}

// The next element, past blanks, comments and processing instructions;
// false, with no error, at a closing tag.
bool readContent(Xml& xml, int depth, bool* isKey, PropertyValue& value) {
    if (depth > kDeepestParse) return xml.fail("nested too deep");
    if (isKey != nullptr) *isKey = false;
    // Each pass skips one comment or processing instruction. The result of skipPast is not tested,
    // because a failure sets error and ends the loop.
    while (xml.error == nullptr && !xml.atEnd()) {
        skipBlanks(xml);
        if (xml.atEnd()) return xml.fail("truncated");
        if (xml.byte(xml.at) != '<') return xml.fail("text where an element belongs");
        if (++xml.at >= xml.bytes.size()) return xml.fail("truncated");
        switch (xml.byte(xml.at)) {
            case '?':
                skipPast(xml, xml.at, "?>");
                break;
            case '!':
                if (xml.at + 2 >= xml.bytes.size()) return xml.fail("truncated");
                if (xml.byte(xml.at + 1) != '-' || xml.byte(xml.at + 2) != '-') {
                    return xml.fail("markup where an element belongs");
                }
                skipPast(xml, xml.at + 3, "-->");
                break;
            case '/':
                // Back onto '<', where closeTag expects to start. The name is not looked at here;
                // the container that called compares it with its own.
                --xml.at;
                return false;
            default:
                return readElement(xml, depth, isKey, value);
        }
    }
    // Also reached with no error when the input has run out; the caller then supplies the message,
    // often through closeTag.
    return false;
}

// From just past "<": the tag's name runs to its first blank or to ">" (less
// a "/" before it), and what follows the name up to ">" is not read.
bool readElement(Xml& xml, int depth, bool* isKey, PropertyValue& value) {
    const std::size_t start = xml.at;
    std::size_t nameEnd = std::string_view::npos;
    while (!xml.atEnd() && xml.byte(xml.at) != '>') {
        if (isBlank(xml.byte(xml.at)) && nameEnd == std::string_view::npos) nameEnd = xml.at;
        ++xml.at;
    }
    // No error is set for a tag that never ends: the position is at the end of the input, and the
    // callers report it.
    if (xml.atEnd()) return false;
    const bool empty = xml.byte(xml.at - 1) == '/';
    // "<array/>" has no blank, so the slash must be cut off the name. In "<dict />" the name
    // already ended at the blank, and the slash only marks the element as empty.
    if (nameEnd == std::string_view::npos) nameEnd = xml.at - (empty ? 1 : 0);
    ++xml.at;
    const std::string_view name = xml.bytes.substr(start, nameEnd - start);
    if (name.empty()) return xml.fail("a tag is damaged");
    if (name == "plist")
        return empty ? xml.fail("a plist element is empty") : readPlist(xml, depth, value);
    if (name == "array" || name == "dict") {
        if (empty) {
            value.type = name == "dict" ? Type::kDictionary : Type::kArray;
            return true;
        }
        return name == "dict" ? readDictionary(xml, depth + 1, value)
                              : readArray(xml, depth + 1, value);
    }
    if (name == "key" || name == "string") {
        if (name == "key" && isKey != nullptr) *isKey = true;
        if (empty) {
            value.type = Type::kString;
            return true;
        }
        return readString(xml, name, value);
    }
    if (name == "true" || name == "false") {
        value.type = Type::kBoolean;
        value.boolean = name == "true";
        // With a separate closing tag nothing may stand between the two, not even a blank.
        return empty || closeTag(xml, name);
    }
    // Only the short form is refused here: a data element with an opening and a closing tag and
    // nothing between them still passes readData.
    if (empty && (name == "data" || name == "date" || name == "real" || name == "integer")) {
        return xml.fail("an element that must hold a value is empty");
    }
    if (name == "data") return readData(xml, value);
    if (name == "date") return readDate(xml, value);
    if (name == "real") return readReal(xml, value);
    if (name == "integer") return readInteger(xml, value);
    return xml.fail("an element the tool does not know");
}

}  // namespace

// Returns null on success, else the reason; top may then be partly filled. The loop passes over
// comments, processing instructions and document types until the first element, which decides the
// result.
const char* parseXmlForm(std::string_view utf8, PropertyValue& top) {
    Xml xml;
    xml.bytes = utf8;
    while (xml.error == nullptr && !xml.atEnd()) {
        skipBlanks(xml);
        // Two bytes must remain, so that the byte after '<' can be read below.
        if (xml.at + 1 >= xml.bytes.size()) return "it holds no XML";
        if (xml.byte(xml.at) != '<') return "it is not XML";
        const char next = xml.byte(++xml.at);
        if (next == '!') {
            ++xml.at;
            if (xml.at + 1 < xml.bytes.size() && xml.byte(xml.at) == '-' &&
                xml.byte(xml.at + 1) == '-') {
                // Core Foundation looks for the end one byte further here.
                skipPast(xml, xml.at + 3, "-->");
            } else {
                skipDocumentType(xml);
            }
        } else if (next == '?') {
            // The search starts after the '?', so that one cannot serve as the start of "?>" too;
            // readContent starts on it.
            skipPast(xml, ++xml.at, "?>");
        } else {
            if (readElement(xml, 0, nullptr, top)) return nullptr;
            // Supplies the reason for a first tag that never ends, which readElement refuses
            // without setting one.
            return xml.error != nullptr ? xml.error : "truncated";
        }
    }
    return xml.error != nullptr ? xml.error : "truncated";
}
