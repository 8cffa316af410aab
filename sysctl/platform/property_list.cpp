// Our own reader of the two forms a property list file takes: binary
// ("bplist00"), as MDM writes managed preferences, and XML, as hand edits
// are. It reads what the tool needs (dictionaries, strings, integers,
// booleans) and only the type of everything else. It takes what Core
// Foundation's readers take (CFBinaryPList.c, CFPropertyList.c), so that a
// profile means here what it means on a Mac; where their rule is unclear, it
// refuses.
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/property_list.h"

namespace {

using Type = PropertyValue::Type;

// Picks one to four bytes by the size of point: 0xE9 becomes C3 A9. It does not test for
// surrogates or for values above 0x10FFFF; readUtf16 and readReference keep those out before they
// call it.
void appendUtf8(std::string& text, std::uint32_t point) {
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | point >> 6);
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | point >> 12);
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | point >> 18);
        text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// ---- The binary form: a header, the objects, a table of their offsets and
// a trailer that says how to read the table.

// Core Foundation reads "bplist0" and any one byte after it.
constexpr std::string_view kBinaryMagic = "bplist0";
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// The sizes and tableStart come from the file and mean nothing until readTrailer has returned
// nullptr; the functions after it index bytes through them. Only budget and open change while
// objects are read.
struct Binary {
    std::string_view bytes;
    std::size_t offsetSize = 0;
    std::size_t referenceSize = 0;
    std::uint64_t objects = 0;
    std::size_t tableStart = 0;  // where the objects end
    PropertyBudget budget;
    // Holds the references on the path from the top object down to the current one. A container
    // met again off this path is merely shared, which the format allows; one met again on it is a
    // cycle.
    std::vector<std::uint64_t> open;  // the containers being read
};

// Checks no bounds, so the caller must know that size bytes lie at at. The bytes 01 02 give 258.
std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Subtracts rather than adds, because at + size could wrap for a huge size from the file. The
// limit is tableStart, not the end of the bytes, so no object runs into the offset table: with
// tableStart 100 and at 90, a size of 10 fits and 11 does not.
bool fits(const Binary& list, std::size_t at, std::uint64_t size) {
    return at <= list.tableStart && size <= list.tableStart - at;
}

// Must succeed before readObject is called. The order of its tests matters: the sizes are held to
// 1 to 8 first, because later tests divide and shift by them.
const char* readTrailer(Binary& list) {
    const std::string_view bytes = list.bytes;
    // At least 41 bytes are needed, so the subtraction that finds the trailer cannot wrap.
    if (bytes.size() < kHeaderSize + 1 + kTrailerSize) return "truncated";
    const std::size_t trailer = bytes.size() - kTrailerSize;
    list.offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    list.referenceSize = static_cast<unsigned char>(bytes[trailer + 7]);
    list.objects = bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t top = bigEndian(bytes, trailer + 16, 8);
    const std::uint64_t tableStart = bigEndian(bytes, trailer + 24, 8);
    if (list.offsetSize < 1 || list.offsetSize > 8 || list.referenceSize < 1 ||
        list.referenceSize > 8 || list.objects < 1 || top >= list.objects) {
        return "its trailer is damaged or it is truncated";
    }
    // The table ends where the trailer begins, with nothing between.
    if (tableStart <= kHeaderSize || tableStart >= trailer ||
        list.objects > (trailer - tableStart) / list.offsetSize ||
        list.objects * list.offsetSize != trailer - tableStart) {
        // The division is tested before the product, so objects * offsetSize cannot wrap when it
        // is compared. Three objects with offsets of 2 bytes need a table of exactly 6 bytes.
        return "its offset table is damaged or it is truncated";
    }
    // References and offsets wide enough for what they must reach.
    if ((list.referenceSize < 8 && std::uint64_t{1} << (8 * list.referenceSize) <= list.objects) ||
        (list.offsetSize < 8 && std::uint64_t{1} << (8 * list.offsetSize) <= tableStart)) {
        // One byte reaches 256 values, and 256 must be more than the number of objects: 255
        // objects pass with references of one byte, 256 do not. Width 8 is left out because a
        // shift by 64 bits is undefined.
        return "its trailer is damaged or it is truncated";
    }
    list.tableStart = static_cast<std::size_t>(tableStart);
    // Looks at each offset, even of objects that nothing refers to, so one bad entry refuses the
    // whole list. Offsets that point into the header are caught later, in readObject.
    for (std::uint64_t i = 0; i < list.objects; ++i) {
        if (bigEndian(bytes, list.tableStart + i * list.offsetSize, list.offsetSize) >=
            tableStart) {
            return "an object offset is out of range";
        }
    }
    return nullptr;
}

// The count that follows a marker whose low half is 0xF, as an integer
// object of its own; start is where the counted bytes or references begin.
const char* countOf(const Binary& list, std::size_t marker, std::uint64_t& count,
                    std::size_t& start) {
    const unsigned info = static_cast<unsigned char>(list.bytes[marker]) & 0xF;
    start = marker + 1;
    // A low half under 0xF is the count itself: 0xD3 is a dictionary of 3 entries.
    if (info != 0xF) {
        count = info;
        return nullptr;
    }
    if (!fits(list, start, 1)) return "truncated";
    const unsigned size = static_cast<unsigned char>(list.bytes[start]);
    // The count's own marker must be 0x10 to 0x13, for a width of 1, 2, 4 or 8 bytes. The bytes 5F
    // 10 14 give a count of 20, with start three bytes after the marker. The count is not yet held
    // against the file's size; each caller does that before it multiplies.
    if (size >> 4 != 1 || (size & 0xF) > 3) return "a count is damaged";
    const std::size_t width = std::size_t{1} << (size & 0xF);
    if (!fits(list, start + 1, width)) return "truncated";
    count = bigEndian(list.bytes, start + 1, width);
    start += 1 + width;
    return nullptr;
}

// The caller has checked that width bytes fit. Widths under 8 are read as unsigned and width 8 as
// two's complement: a single FF is 255, but eight of them are -1.
void readInteger(const Binary& list, std::size_t at, std::size_t width, PropertyValue& value) {
    value.type = Type::kInteger;
    if (width == 16) {
        // Core Foundation keeps the low 64 bits, as a positive number.
        const std::uint64_t low = bigEndian(list.bytes, at + 8, 8);
        // The upper 8 bytes are ignored. When the lower half is 2^63 or more, integerFits is false
        // and integer holds a wrapped, negative value, so integerFits has to be looked at first.
        value.integerFits =
            low <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
        value.integer = static_cast<long long>(low);
    } else if (width == 8) {
        value.integer = static_cast<long long>(bigEndian(list.bytes, at, 8));
    } else {
        value.integer = static_cast<long long>(bigEndian(list.bytes, at, width));
    }
}

// Units are 16 bits wide, so unit i lies at at + 2 * i. The caller has checked that all of them
// fit.
void readUtf16(const Binary& list, std::size_t at, std::uint64_t units, std::string& text) {
    for (std::uint64_t i = 0; i < units; ++i) {
        std::uint32_t point = static_cast<std::uint32_t>(bigEndian(list.bytes, at + 2 * i, 2));
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < units) {
            const auto low = static_cast<std::uint32_t>(bigEndian(list.bytes, at + 2 * i + 2, 2));
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
                // extra ++i steps over the second half, which would otherwise be read again as a
                // lone one.
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A joined pair is 0x10000 or more by now, so only a half without its partner is replaced.
        // The unit after it is then read on its own.
        if (point >= 0xD800 && point < 0xE000) point = 0xFFFD;
        appendUtf8(text, point);
    }
}

// Declared early because readContainer and readObject call each other; depth grows by one with
// each container.
const char* readObject(Binary& list, std::uint64_t reference, int depth, PropertyValue& value);

std::uint64_t referenceAt(const Binary& list, std::size_t at) {
    return bigEndian(list.bytes, at, list.referenceSize);
}

// An array's or a set's items are read only to check them.
const char* readContainer(Binary& list, std::uint64_t reference, std::size_t marker, int depth,
                          PropertyValue& value) {
    const bool dictionary = static_cast<unsigned char>(list.bytes[marker]) >> 4 == 0xD;
    std::uint64_t count = 0;
    std::size_t start = 0;
    if (const char* why = countOf(list, marker, count, start); why != nullptr) return why;
    const std::uint64_t references = dictionary ? 2 : 1;
    // Dividing first bounds count, so the product passed to fits cannot wrap. A dictionary of 3
    // entries with references of 2 bytes needs 12 bytes.
    if (count > list.tableStart / list.referenceSize / references ||
        !fits(list, start, count * references * list.referenceSize)) {
        return "truncated";
    }
    // The top object has depth 0, so 32 containers inside each other pass and a 33rd is refused.
    // This also bounds the recursion and the length of open.
    if (depth >= kDeepestNesting) return "nested too deep";
    for (const std::uint64_t open : list.open) {
        if (open == reference) return "it contains itself";
    }
    list.open.push_back(reference);
    value.type = dictionary ? Type::kDictionary : Type::kArray;
    // A dictionary lists all its key references, then all its value references: with start 20, two
    // entries and references of one byte, the keys are at 20 and 21 and the values at 22 and 23.
    const std::size_t values = start + (dictionary ? count * list.referenceSize : 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        PropertyValue item;
        const std::size_t at = values + i * list.referenceSize;
        // The value is read before its key, so if both are damaged the value's reason is the one
        // returned. An array's item is dropped after this, but it has been charged to the budget.
        if (const char* why = readObject(list, referenceAt(list, at), depth + 1, item)) return why;
        if (!dictionary) continue;
        PropertyValue key;
        const std::size_t keyAt = start + i * list.referenceSize;
        if (const char* why = readObject(list, referenceAt(list, keyAt), depth + 1, key)) {
            return why;
        }
        if (key.type != Type::kString) return "a dictionary key is not a string";
        value.entries.push_back({std::move(key.text), std::move(item)});
    }
    // Without this, a container that two places share would be taken for one that contains itself.
    // The failing returns above skip it, which does no harm because a failure ends the whole read.
    list.open.pop_back();
    return nullptr;
}

// Charges the budget at each visit, before it looks at the object. Sharing can make a small file
// very large to read: twenty arrays that each list the next one twice would visit the object at
// the end 2^20 times.
const char* readObject(Binary& list, std::uint64_t reference, int depth, PropertyValue& value) {
    if (reference >= list.objects) return "an object reference is out of range";
    if (const char* why = countObject(list.budget); why != nullptr) return why;
    const std::uint64_t offset =
        bigEndian(list.bytes, list.tableStart + reference * list.offsetSize, list.offsetSize);
    // An offset under 8 would take header bytes for an object. Once this passes, the marker byte
    // can be read without a further test.
    if (offset < kHeaderSize || offset >= list.tableStart) {
        return "an object offset is out of range";
    }
    const auto at = static_cast<std::size_t>(offset);
    const unsigned marker = static_cast<unsigned char>(list.bytes[at]);
    const unsigned info = marker & 0xF;
    std::uint64_t count = 0;
    std::size_t start = 0;
    // The high half of the marker picks the kind; the low half is a size, a count or, for
    // booleans, the value.
    switch (marker >> 4) {
        case 0x0:
            // 0x08 is false and 0x09 true. The other markers of this group, the null object among
            // them, are refused.
            if (info != 0x8 && info != 0x9) return "an object of an unknown kind";
            value.type = Type::kBoolean;
            value.boolean = info == 0x9;
            return nullptr;
        case 0x1:
            // The low half is a power of two: 0x10 is followed by 1 byte, 0x12 by 4 and 0x14 by
            // 16.
            if (info > 4) return "an integer is damaged";
            if (!fits(list, at + 1, std::size_t{1} << info)) return "truncated";
            readInteger(list, at + 1, std::size_t{1} << info, value);
            return nullptr;
        // Only the type is kept for a real number or a date; their bytes need only be there.
        case 0x2:
            if (info != 2 && info != 3) return "a real number is damaged";
            value.type = Type::kReal;
            return fits(list, at + 1, std::size_t{1} << info) ? nullptr : "truncated";
        case 0x3:
            if (info != 3) return "a date is damaged";
            value.type = Type::kDate;
            return fits(list, at + 1, 8) ? nullptr : "truncated";
        case 0x4:
        case 0x5:
        case 0x6: {
            if (const char* why = countOf(list, at, count, start); why != nullptr) return why;
            const bool wide = marker >> 4 == 0x6;
            // count is compared alone first, so that 2 * count cannot wrap.
            if (count > list.tableStart || !fits(list, start, wide ? 2 * count : count)) {
                return "truncated";
            }
            value.type = marker >> 4 == 0x4 ? Type::kData : Type::kString;
            // UTF-16 takes at most three bytes a unit in UTF-8.
            const std::size_t text = value.type == Type::kData ? 0 : (wide ? 3 : 1) * count;
            // Charged before the string is built, at the most it may take: 10 units of UTF-16 cost
            // 30 bytes even if they turn into 10. Data costs nothing, because its bytes are not
            // kept.
            if (const char* why = countText(list.budget, text); why != nullptr) return why;
            if (marker >> 4 == 0x5) value.text.assign(list.bytes.substr(start, count));
            if (wide) readUtf16(list, start, count, value.text);
            return nullptr;
        }
        // The low half is one less than the number of bytes: 0x80 is followed by 1 byte, 0x83 by
        // 4.
        case 0x8:
            value.type = Type::kOther;
            return fits(list, at + 1, info + 1) ? nullptr : "truncated";
        case 0xA:
        // A set is reported as an array; callers cannot tell the two apart.
        case 0xC:
        case 0xD:
            return readContainer(list, reference, at, depth, value);
        default:
            return "an object of an unknown kind";
    }
}

const char* parseBinary(std::string_view bytes, PropertyValue& top) {
    Binary list;
    list.bytes = bytes;
    if (const char* why = readTrailer(list); why != nullptr) return why;
    // The same trailer field that readTrailer has already held against the number of objects.
    const std::uint64_t topReference = bigEndian(bytes, bytes.size() - kTrailerSize + 16, 8);
    return readObject(list, topReference, 0, top);
}

// ---- The XML form: an optional declaration and document type, then a plist
// element (or a bare value) that holds one value.

struct Xml {
    std::string_view bytes;
    // The reader's position. A function that succeeds leaves it just past what it read, and the
    // next one goes on from there; after a failure it has no meaning, since the read ends.
    std::size_t at = 0;
    PropertyBudget budget;
};

// at may equal the size, which gives an empty rest and false for the texts looked for here, but
// must not pass it: substr would throw.
bool startsWith(const Xml& xml, std::string_view text) {
    return xml.bytes.substr(xml.at).starts_with(text);
}

bool isXmlSpace(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

// Skips blanks, comments and processing instructions.
const char* skipMisc(Xml& xml) {
    // Goes round until neither a comment nor an instruction follows, as blanks and comments may
    // alternate. At the end of the input it returns nullptr, and the caller's next read reports
    // the truncation.
    for (;;) {
        while (xml.at < xml.bytes.size() && isXmlSpace(xml.bytes[xml.at])) ++xml.at;
        const bool comment = startsWith(xml, "<!--");
        if (!comment && !startsWith(xml, "<?")) return nullptr;
        // The search starts two bytes in, so that the one question mark of "<?>" cannot both open
        // and close an instruction.
        const std::size_t end = xml.bytes.find(comment ? "-->" : "?>", xml.at + 2);
        if (end == std::string_view::npos) return "truncated";
        xml.at = end + (comment ? 3 : 2);
    }
}

// Skips from what starts the current construct to the end text.
const char* skipPast(Xml& xml, std::string_view end) {
    const std::size_t found = xml.bytes.find(end, xml.at);
    if (found == std::string_view::npos) return "truncated";
    xml.at = found + end.size();
    return nullptr;
}

bool isNameByte(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '-' ||
           byte == '_' || byte == ':' || (byte >= '0' && byte <= '9');
}

// An opening tag: its name, and whether it is empty (<true/>).
const char* readTag(Xml& xml, std::string& name, bool& empty) {
    if (xml.at >= xml.bytes.size()) return "truncated";
    if (xml.bytes[xml.at] != '<') return "an element is missing";
    // The first '>' ends the tag, even inside a quoted attribute. Attributes are skipped unread:
    // <plist version="1.0"> yields just the name plist.
    const std::size_t close = xml.bytes.find('>', xml.at);
    if (close == std::string_view::npos) return "truncated";
    if (startsWith(xml, "</")) return "an element is missing";
    std::size_t end = ++xml.at;
    while (end < close && isNameByte(xml.bytes[end])) ++end;
    name.assign(xml.bytes.substr(xml.at, end - xml.at));
    // The name must be followed by a blank, '/' or the closing '>', so <dict.x> is damaged rather
    // than a dict.
    if (name.empty() || (close != end && !isXmlSpace(xml.bytes[end]) && xml.bytes[end] != '/')) {
        return "a tag is damaged";
    }
    empty = xml.bytes[close - 1] == '/';
    xml.at = close + 1;
    return nullptr;
}

// Blanks may follow the name, as in "</key >", but not come before it. Comparing only the start of
// the name is enough, because "</dictx>" then fails at the test for '>'.
const char* closeTag(Xml& xml, std::string_view name) {
    if (!startsWith(xml, "</") || !xml.bytes.substr(xml.at + 2).starts_with(name)) {
        return xml.at >= xml.bytes.size() ? "truncated" : "an element is not closed";
    }
    xml.at += 2 + name.size();
    while (xml.at < xml.bytes.size() && isXmlSpace(xml.bytes[xml.at])) ++xml.at;
    if (xml.at >= xml.bytes.size()) return "truncated";
    if (xml.bytes[xml.at] != '>') return "an element is not closed";
    ++xml.at;
    return nullptr;
}

const char* readReference(Xml& xml, std::string& text) {
    const std::size_t end = xml.bytes.find(';', xml.at);
    // at is on the '&'. The longest form taken, "&#x" and eight digits, puts the ';' 11 bytes on;
    // the limit keeps a bare '&' from swallowing text up to some distant ';'.
    if (end == std::string_view::npos || end - xml.at > 11)
        return "a character reference is damaged";
    const std::string_view name = xml.bytes.substr(xml.at + 1, end - xml.at - 1);
    xml.at = end + 1;
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, byte] : kNamed) {
        if (name == entity) {
            text += byte;
            return nullptr;
        }
    }
    if (name.size() < 2 || name[0] != '#') return "an entity the tool does not know";
    // Only a small x marks hexadecimal: "&#X41;" is refused, since X is no decimal digit.
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // Core Foundation takes at most eight digits.
    if (digits.size() > 8) return "a character reference is damaged";
    std::uint32_t point = 0;
    for (const char digit : digits) {
        int figure = -1;
        if (digit >= '0' && digit <= '9') figure = digit - '0';
        if (hex && digit >= 'a' && digit <= 'f') figure = digit - 'a' + 10;
        if (hex && digit >= 'A' && digit <= 'F') figure = digit - 'A' + 10;
        if (figure < 0) return "a character reference is damaged";
        // Eight digits at most fit 32 bits in either base, so this cannot overflow. "&#x41;" gives
        // 4 * 16 + 1 = 65, the letter A.
        point = point * (hex ? 16 : 10) + static_cast<std::uint32_t>(figure);
    }
    // Keeps from appendUtf8 what has no valid UTF-8 form, and refuses a zero byte in the text.
    if (digits.empty() || point == 0 || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000)) {
        return "a character reference is damaged";
    }
    appendUtf8(text, point);
    return nullptr;
}

// The text of a string, key or other scalar element, up to its closing tag.
const char* readText(Xml& xml, std::string_view name, std::string& text) {
    // Pieces are appended until the closing tag, so plain text, references and CDATA may be mixed:
    // a<![CDATA[<b]]>c gives a<bc. Any other element inside the text is refused, as closeTag finds
    // no "</".
    for (;;) {
        if (xml.at >= xml.bytes.size()) return "truncated";
        const char byte = xml.bytes[xml.at];
        if (byte == '&') {
            if (const char* why = readReference(xml, text); why != nullptr) return why;
        } else if (byte != '<') {
            text += byte;
            ++xml.at;
        } else if (startsWith(xml, "<![CDATA[")) {
            const std::size_t end = xml.bytes.find("]]>", xml.at);
            if (end == std::string_view::npos) return "truncated";
            // The 9 is the length of "<![CDATA[". What lies inside is copied as it stands, so an
            // '&' there starts no reference.
            text.append(xml.bytes.substr(xml.at + 9, end - xml.at - 9));
            xml.at = end + 3;
        } else if (startsWith(xml, "<!--")) {
            return "a comment inside a string";
        } else {
            return closeTag(xml, name);
        }
    }
}

// What Core Foundation skips around an integer's sign, byte by byte: control
// bytes and blanks, 0x7F to 0xA0, and the first byte of some of Unicode's
// spaces (its test of the third byte reads 80, not 0x80).
bool isIntegerSpace(std::string_view rest) {
    // rest must not be empty. Bytes are made unsigned, or those from 0x80 up could compare as
    // negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    if (byte(0) < 0x21 || (byte(0) > 0x7E && byte(0) < 0xA1)) return true;
    if ((byte(0) != 0xE2 && byte(0) != 0xE3) || rest.size() < 3) return false;
    // Only one byte is skipped for each true. For E2 80 89 this test takes the E2, and the next
    // two calls take 80 and 89 by the range test above.
    if (byte(0) == 0xE2 && byte(1) == 0x80)
        return (byte(2) >= 80 && byte(2) <= 0x8B) || byte(2) == 0xAF;
    if (byte(0) == 0xE2 && byte(1) == 0x81) return byte(2) == 0x9F;
    return byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80;
}

// An integer element's text, as Core Foundation reads it: blanks, a sign,
// blanks, then decimal digits or 0x and hexadecimal ones, right up to "<";
// no comment, blank or entity after them. Beyond 64 bits it refuses the
// list; from 2^63 to 2^64 - 1 it holds a number that fits no long long.
const char* readInteger(Xml& xml, PropertyValue& value) {
    const std::string_view bytes = xml.bytes;
    // A reference to the reader's own position, so each step here also moves xml.at.
    std::size_t& at = xml.at;
    const auto skipSpace = [&] {
        while (at < bytes.size() && isIntegerSpace(bytes.substr(at))) ++at;
    };
    skipSpace();
    const bool negative = at < bytes.size() && bytes[at] == '-';
    // Blanks are skipped again only after a sign: "- 5" is read as -5.
    if (at < bytes.size() && (bytes[at] == '-' || bytes[at] == '+')) {
        ++at;
        skipSpace();
    }
    const bool hex = bytes.substr(at).starts_with("0x") || bytes.substr(at).starts_with("0X");
    if (hex) at += 2;
    const unsigned base = hex ? 16 : 10;
    std::uint64_t magnitude = 0;
    std::size_t digits = 0;
    for (; at < bytes.size() && bytes[at] != '<'; ++at, ++digits) {
        const char digit = bytes[at];
        // 16 is a figure that neither base takes, so whatever is not a digit of the base fails
        // below: a letter in a decimal number, a second sign or a blank after the digits.
        unsigned figure = 16;
        if (digit >= '0' && digit <= '9') figure = static_cast<unsigned>(digit - '0');
        if (hex && digit >= 'a' && digit <= 'f') figure = static_cast<unsigned>(digit - 'a' + 10);
        if (hex && digit >= 'A' && digit <= 'F') figure = static_cast<unsigned>(digit - 'A' + 10);
        if (figure >= base) return "an integer is damaged";
        // Tested before the multiplication, which could wrap. In decimal, 1844674407370955161 may
        // be followed by a 5, which makes 2^64 - 1, but not by a 6.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - figure) / base) {
            return "an integer is beyond 64 bits";
        }
        magnitude = magnitude * base + figure;
    }
    if (at >= bytes.size()) return "truncated";
    // Catches an element with no digits, such as a lone sign or a bare 0x.
    if (digits == 0) return "an integer is damaged";
    const std::uint64_t largest = std::numeric_limits<long long>::max();
    // A negative number reaches one further than a positive one: -2^63 is accepted.
    if (negative && magnitude > largest + 1) return "an integer is beyond 64 bits";
    value.type = Type::kInteger;
    value.integerFits = negative || magnitude <= largest;
    // Negated while still unsigned, because 2^63 has no positive long long to negate. For a
    // positive number above 2^63 - 1 the result wraps, and integerFits is false.
    value.integer =
        negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return closeTag(xml, "integer");
}

const char* readValue(Xml& xml, int depth, PropertyValue& value);

const char* readEntries(Xml& xml, int depth, bool dictionary, PropertyValue& value) {
    // Left without its '>' so that closeTag can allow blanks before it; substr(2) later drops the
    // "</" to get the name.
    const std::string_view end = dictionary ? "</dict" : "</array";
    for (;;) {
        if (const char* why = skipMisc(xml); why != nullptr) return why;
        // The end is looked for only where an item or a key may start. A dict that ends right
        // after a key therefore fails in readValue, which finds a closing tag where the value's
        // element should be.
        if (startsWith(xml, end)) return closeTag(xml, end.substr(2));
        std::string key;
        if (dictionary) {
            std::string name;
            bool empty = false;
            if (const char* why = readTag(xml, name, empty); why != nullptr) return why;
            if (name != "key") return "a dictionary value has no key";
            // <key/> is an empty key, the same as <key></key>.
            if (!empty) {
                if (const char* why = readText(xml, "key", key); why != nullptr) return why;
            }
            // A key is charged as text only. In the binary form a key is an object of its own and
            // costs a visit as well.
            if (const char* why = countText(xml.budget, key.size()); why != nullptr) return why;
        }
        PropertyValue item;
        if (const char* why = readValue(xml, depth + 1, item); why != nullptr) return why;
        if (dictionary) value.entries.push_back({std::move(key), std::move(item)});
    }
}

const char* readValue(Xml& xml, int depth, PropertyValue& value) {
    if (const char* why = skipMisc(xml); why != nullptr) return why;
    if (const char* why = countObject(xml.budget); why != nullptr) return why;
    std::string name;
    bool empty = false;
    if (const char* why = readTag(xml, name, empty); why != nullptr) return why;
    if (name == "dict" || name == "array") {
        // The same limit as in readContainer: scalars may lie at depth 32, containers only down to
        // 31.
        if (depth >= kDeepestNesting) return "nested too deep";
        value.type = name == "dict" ? Type::kDictionary : Type::kArray;
        return empty ? nullptr : readEntries(xml, depth, name == "dict", value);
    }
    if (name == "true" || name == "false") {
        value.type = Type::kBoolean;
        value.boolean = name == "true";
        // <true></true> counts as <true/>, but nothing may stand between the tags, not even a
        // blank.
        return empty ? nullptr : closeTag(xml, name);
    }
    if (name == "integer") return empty ? "an integer is damaged" : readInteger(xml, value);
    static constexpr std::pair<std::string_view, Type> kScalars[] = {{"string", Type::kString},
                                                                     {"real", Type::kReal},
                                                                     {"date", Type::kDate},
                                                                     {"data", Type::kData}};
    for (const auto& [scalar, type] : kScalars) {
        // The four scalars share one path. Text of a real, a date or data is read only to find the
        // closing tag and is then dropped, so value.text is empty and costs no budget.
        if (name != scalar) continue;
        std::string text;
        if (!empty) {
            if (const char* why = readText(xml, name, text); why != nullptr) return why;
        }
        value.type = type;
        if (type == Type::kString) value.text = std::move(text);
        return countText(xml.budget, value.text.size());
    }
    return "an element the tool does not know";
}

const char* parseXml(std::string_view bytes, PropertyValue& top) {
    Xml xml;
    xml.bytes = bytes;
    // Skips a UTF-8 byte order mark, which is neither a blank nor a tag and would fail as a
    // missing element.
    if (startsWith(xml, "\xEF\xBB\xBF")) xml.at = 3;
    for (;;) {
        if (const char* why = skipMisc(xml); why != nullptr) return why;
        if (startsWith(xml, "<?")) {
            if (const char* why = skipPast(xml, "?>"); why != nullptr) return why;
        } else if (startsWith(xml, "<!DOCTYPE")) {
            const std::size_t end = bytes.find('>', xml.at);
            if (end == std::string_view::npos) return "truncated";
            // A '[' before the first '>' starts declarations, which could define entities. With
            // those refused, the five names in readReference are all it has to know.
            if (bytes.substr(xml.at, end - xml.at).find('[') != std::string_view::npos) {
                return "a document type with declarations of its own";
            }
            xml.at = end + 1;
        } else {
            break;
        }
    }
    // The byte after "<plist" must end the name, so <plistx> is no wrapper; it goes to readValue,
    // which refuses it as unknown.
    const bool wrapped =
        startsWith(xml, "<plist") && xml.at + 6 < bytes.size() && !isNameByte(bytes[xml.at + 6]);
    if (wrapped) {
        std::string name;
        bool empty = false;
        if (const char* why = readTag(xml, name, empty); why != nullptr) return why;
        if (empty) return "it holds no value";
    }
    if (const char* why = readValue(xml, 0, top); why != nullptr) return why;
    // After a bare value the rest of the input is not looked at. Inside a plist element exactly
    // one value is taken: a second one makes closeTag fail.
    if (!wrapped) return nullptr;
    if (const char* why = skipMisc(xml); why != nullptr) return why;
    // Core Foundation reads nothing after the end of the list.
    return closeTag(xml, "plist");
}

}  // namespace

const char* parsePropertyList(std::string_view bytes, PropertyValue& top) {
    // The readers append to entries and set only the fields their type needs, so top must start
    // out empty.
    top = PropertyValue{};
    // The order counts: "bplist0" is tried before the shorter "bplist", which gives other binary
    // versions a reason of their own instead of an XML error.
    const char* why = bytes.starts_with(kBinaryMagic) ? parseBinary(bytes, top)
                      : bytes.starts_with("bplist")   ? "a binary form other than bplist0"
                                                      : parseXml(bytes, top);
    // A failed read may have filled part of top; it is emptied so that a caller does not act on
    // half a list. The reason returned is a string literal, so it need not be freed and stays
    // valid.
    if (why != nullptr) top = PropertyValue{};
    return why;
}
