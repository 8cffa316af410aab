// The binary form ("bplist0" and one byte), as MDM writes managed
// preferences, read as CFBinaryPList.c reads it.
#include <cstdint>
#include <limits>

#include "linux/property_list_forms.h"
#include "platform/unicode.h"

namespace {

using Type = PropertyValue::Type;

// ---- The binary form: a header, the objects, a table of their offsets and
// a trailer that says how to read the table.

// Core Foundation reads "bplist0" and any one byte after it.
constexpr std::string_view kBinaryMagic = "bplist0";
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

struct Binary {
    std::string_view bytes;
    std::size_t offsetSize = 0;
    std::size_t referenceSize = 0;
    std::uint64_t objects = 0;
    std::size_t tableStart = 0;  // where the objects end
    PropertyBudget budget;
    std::vector<std::uint64_t> open;  // the containers being read
    int unseen =
        0;  // how many sets, or values not kept, hold what is read: the tool sees none of it
};

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

bool fits(const Binary& list, std::size_t at, std::uint64_t size) {
    return at <= list.tableStart && size <= list.tableStart - at;
}

const char* readTrailer(Binary& list) {
    const std::string_view bytes = list.bytes;
    if (bytes.size() < kHeaderSize + 1 + kTrailerSize) return "truncated";
    const std::size_t trailer = bytes.size() - kTrailerSize;
    list.offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    list.referenceSize = static_cast<unsigned char>(bytes[trailer + 7]);
    list.objects = bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t top = bigEndian(bytes, trailer + 16, 8);
    const std::uint64_t tableStart = bigEndian(bytes, trailer + 24, 8);
    // Widths above eight bytes are read for their low 64 bits.
    if (list.offsetSize < 1 || list.referenceSize < 1 || list.objects < 1 || top >= list.objects) {
        return "its trailer is damaged or it is truncated";
    }
    // The table ends where the trailer begins, with nothing between.
    if (tableStart <= kHeaderSize || tableStart >= trailer ||
        list.objects > (trailer - tableStart) / list.offsetSize ||
        list.objects * list.offsetSize != trailer - tableStart) {
        return "its offset table is damaged or it is truncated";
    }
    // References and offsets wide enough for what they must reach.
    if ((list.referenceSize < 8 && std::uint64_t{1} << (8 * list.referenceSize) <= list.objects) ||
        (list.offsetSize < 8 && std::uint64_t{1} << (8 * list.offsetSize) <= tableStart)) {
        return "its trailer is damaged or it is truncated";
    }
    list.tableStart = static_cast<std::size_t>(tableStart);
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
    if (info != 0xF) {
        count = info;
        return nullptr;
    }
    if (!fits(list, start, 1)) return "truncated";
    const unsigned size = static_cast<unsigned char>(list.bytes[start]);
    if (size >> 4 != 1) return "a count is damaged";
    // Of an integer of any width, the low 64 bits.
    const std::size_t width = std::size_t{1} << (size & 0xF);
    if (!fits(list, start + 1, width)) return "truncated";
    count = bigEndian(list.bytes, start + 1, width);
    if (count > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
        return "a count is damaged";
    }
    start += 1 + width;
    return nullptr;
}

void readInteger(const Binary& list, std::size_t at, std::size_t width, PropertyValue& value) {
    value.type = Type::kInteger;
    if (width == 16) {
        // Core Foundation keeps the low 64 bits as a positive number of 128.
        const std::uint64_t low = bigEndian(list.bytes, at + 8, 8);
        value.integerFits =
            low <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
        value.integer = static_cast<long long>(low);
    } else if (width == 8) {
        value.integer = static_cast<long long>(bigEndian(list.bytes, at, 8));
    } else {
        value.integer = static_cast<long long>(bigEndian(list.bytes, at, width));
    }
}

void readUtf16(const Binary& list, std::size_t at, std::uint64_t count, std::string& text) {
    std::vector<std::uint16_t> units(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<std::uint16_t>(bigEndian(list.bytes, at + 2 * i, 2));
    }
    appendUtf16(text, units.data(), units.size());
}

const char* readObject(Binary& list, std::uint64_t reference, int depth, PropertyValue& value);

std::uint64_t referenceAt(const Binary& list, std::size_t at) {
    return bigEndian(list.bytes, at, list.referenceSize);
}

// Where the object reference names starts, as the offset table says.
std::uint64_t objectOffset(const Binary& list, std::uint64_t reference) {
    return bigEndian(list.bytes, list.tableStart + reference * list.offsetSize, list.offsetSize);
}

// Whether reference names an array, a set or a dictionary; it names an
// object that was read.
bool isCollection(const Binary& list, std::uint64_t reference) {
    const auto at = static_cast<std::size_t>(objectOffset(list, reference));
    const unsigned kind = static_cast<unsigned char>(list.bytes[at]) >> 4;
    return kind == 0xA || kind == 0xC || kind == 0xD;
}

// A dictionary's entries or an array's items; a set's items are only checked.
const char* readContainer(Binary& list, std::uint64_t reference, std::size_t marker, int depth,
                          PropertyValue& value) {
    const unsigned kind = static_cast<unsigned char>(list.bytes[marker]) >> 4;
    const bool dictionary = kind == 0xD;
    std::uint64_t count = 0;
    std::size_t start = 0;
    if (const char* why = countOf(list, marker, count, start); why != nullptr) return why;
    const std::uint64_t references = dictionary ? 2 : 1;
    if (count > list.tableStart / list.referenceSize / references ||
        !fits(list, start, count * references * list.referenceSize)) {
        return "truncated";
    }
    // A set is not a container in the tree the tool is given, nor is what it holds.
    const bool inTree = list.unseen == 0 && kind != 0xC;
    if (depth >= (inTree ? kDeepestNesting : kDeepestParse)) return "nested too deep";
    for (const std::uint64_t open : list.open) {
        if (open == reference) return "it contains itself";
    }
    list.open.push_back(reference);
    value.type = dictionary ? Type::kDictionary : kind == 0xA ? Type::kArray : Type::kOther;
    // A set's items are checked, but the tool is given only that it is a set.
    const PropertyBudget outside = list.budget;
    if (kind == 0xC) ++list.unseen;
    const std::size_t values = start + (dictionary ? count * list.referenceSize : 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        PropertyValue key;
        const PropertyBudget before = list.budget;
        if (dictionary) {
            const std::uint64_t keyReference = referenceAt(list, start + i * list.referenceSize);
            const char* why = readObject(list, keyReference, depth + 1, key);
            // A key counts once it is kept, as Core Foundation's tree holds it.
            list.budget = before;
            if (why != nullptr) return why;
            // Core Foundation's parser takes any key but a collection; the
            // tool takes only strings, and never looks into a set.
            if (key.type != Type::kString &&
                (list.unseen == 0 || isCollection(list, keyReference))) {
                return "a dictionary key is not a string";
            }
        }
        // Of keys that repeat, Core Foundation keeps the first; a later one's
        // value is read only to check it.
        const bool kept = !dictionary || entryOf(value, key.text) == nullptr;
        PropertyValue item;
        const std::size_t at = values + i * list.referenceSize;
        // The tool is given no part of a value Core Foundation does not keep.
        if (!kept) ++list.unseen;
        const char* why = readObject(list, referenceAt(list, at), depth + 1, item);
        if (!kept) {
            --list.unseen;
            list.budget = before;
        }
        if (why != nullptr) return why;
        if (!kept) continue;
        if (!dictionary) {
            if (kind == 0xA) value.entries.push_back({"", std::move(item)});
            continue;
        }
        if ((why = countObject(list.budget)) != nullptr) return why;
        if ((why = countText(list.budget, key.text.size())) != nullptr) return why;
        value.entries.push_back({std::move(key.text), std::move(item)});
    }
    list.open.pop_back();
    if (kind == 0xC) {
        --list.unseen;
        list.budget = outside;
    }
    return nullptr;
}

const char* readObject(Binary& list, std::uint64_t reference, int depth, PropertyValue& value) {
    if (reference >= list.objects) return "an object reference is out of range";
    if (const char* why = countObject(list.budget); why != nullptr) return why;
    const std::uint64_t offset = objectOffset(list, reference);
    if (offset < kHeaderSize || offset >= list.tableStart) {
        return "an object offset is out of range";
    }
    const auto at = static_cast<std::size_t>(offset);
    const unsigned marker = static_cast<unsigned char>(list.bytes[at]);
    const unsigned info = marker & 0xF;
    std::uint64_t count = 0;
    std::size_t start = 0;
    switch (marker >> 4) {
        case 0x0:
            if (info == 0x0) return nullptr;  // null
            if (info != 0x8 && info != 0x9) return "an object of an unknown kind";
            value.type = Type::kBoolean;
            value.boolean = info == 0x9;
            return nullptr;
        case 0x1:
            if (info > 4) return "an integer is damaged";
            if (!fits(list, at + 1, std::size_t{1} << info)) return "truncated";
            readInteger(list, at + 1, std::size_t{1} << info, value);
            return nullptr;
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
            if (count > list.tableStart || !fits(list, start, wide ? 2 * count : count)) {
                return "truncated";
            }
            value.type = marker >> 4 == 0x4 ? Type::kData : Type::kString;
            if (value.type == Type::kData) return nullptr;
            // Core Foundation makes no string of no UTF-16 units.
            if (wide && count == 0) return "an empty UTF-16 string";
            if (wide) {
                readUtf16(list, start, count, value.text);
            } else {
                // Bytes above 0x7F are taken as ISO Latin 1.
                for (const char byte : list.bytes.substr(start, count)) {
                    appendUtf8(value.text, static_cast<unsigned char>(byte));
                }
            }
            return countText(list.budget, value.text.size());
        }
        case 0x8:  // a keyed archiver's UID, of 32 bits at most
            if (!fits(list, at + 1, info + 1)) return "truncated";
            return bigEndian(list.bytes, at + 1, info + 1) > 0xFFFFFFFFu ? "a UID is too large"
                                                                         : nullptr;
        case 0xA:
        case 0xC:
        case 0xD:
            return readContainer(list, reference, at, depth, value);
        default:
            return "an object of an unknown kind";
    }
}

}  // namespace

const char* parseBinaryForm(std::string_view bytes, PropertyValue& top) {
    if (!bytes.starts_with(kBinaryMagic)) return "a binary form other than bplist0";
    Binary list;
    list.bytes = bytes;
    if (const char* why = readTrailer(list); why != nullptr) return why;
    const std::uint64_t topReference = bigEndian(bytes, bytes.size() - kTrailerSize + 16, 8);
    return readObject(list, topReference, 0, top);
}
