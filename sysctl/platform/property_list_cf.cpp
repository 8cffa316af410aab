// On macOS, Core Foundation reads the property list, in either form, as
// every other reader of managed preferences on the Mac does.
#include <CoreFoundation/CoreFoundation.h>

#include <limits>
#include <vector>

#include "platform/property_list.h"
#include "platform/unicode.h"

namespace {

using Type = PropertyValue::Type;

// From its UTF-16, as our own reader makes it: a surrogate without its other
// half becomes U+FFFD, where a conversion to UTF-8 would stop before it.
std::string utf8(CFStringRef string, PropertyBudget& budget, const char*& why) {
    const CFIndex length = CFStringGetLength(string);
    std::vector<UniChar> units(static_cast<std::size_t>(length));
    CFStringGetCharacters(string, CFRange{0, length}, units.data());
    std::string text;
    appendUtf16(text, units.data(), units.size());
    why = countText(budget, text.size());
    return why == nullptr ? text : "";
}

// Whether number is the integer written: Core Foundation holds one beyond 64
// bits in 128, and gives its low 64 bits as a long long, with no sign of a
// loss, so 2^63 becomes a negative number.
bool fitsLongLong(CFNumberRef number) {
    const long long bounds[] = {std::numeric_limits<long long>::min(),
                                std::numeric_limits<long long>::max()};
    bool fits = true;
    for (const long long bound : bounds) {
        CFNumberRef limit = CFNumberCreate(nullptr, kCFNumberLongLongType, &bound);
        if (limit == nullptr) return false;
        const CFComparisonResult order = CFNumberCompare(number, limit, nullptr);
        CFRelease(limit);
        if (order == (bound < 0 ? kCFCompareLessThan : kCFCompareGreaterThan)) fits = false;
    }
    return fits;
}

const char* convert(CFTypeRef object, int depth, PropertyBudget& budget, PropertyValue& value);

const char* convertDictionary(CFDictionaryRef dictionary, int depth, PropertyBudget& budget,
                              PropertyValue& value) {
    // The top object has depth 0 and each container passes on depth + 1, so this bounds the
    // recursion. Only containers are checked: a number or a string may sit at kDeepestNesting
    // itself.
    if (depth >= kDeepestNesting) return "nested too deep";
    value.type = Type::kDictionary;
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> items(static_cast<std::size_t>(count));
    // keys[i] and items[i] belong together. Both are borrowed from the dictionary, which has to
    // stay alive through the loop.
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), items.data());
    for (CFIndex i = 0; i < count; ++i) {
        if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) return "a dictionary key is not a string";
        PropertyValue item;
        if (const char* why = convert(items[i], depth + 1, budget, item); why != nullptr) {
            return why;
        }
        // convert has counted the value and this counts the key, so {k: 1} costs three objects
        // with the dictionary itself. utf8 then charges the key's bytes.
        if (const char* why = countObject(budget); why != nullptr) return why;
        const char* why = nullptr;
        std::string key = utf8(static_cast<CFStringRef>(keys[i]), budget, why);
        if (why != nullptr) return why;
        value.entries.push_back({std::move(key), std::move(item)});
    }
    return nullptr;
}

const char* convertArray(CFArrayRef array, int depth, PropertyBudget& budget,
                         PropertyValue& value) {
    if (depth >= kDeepestNesting) return "nested too deep";
    value.type = Type::kArray;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        PropertyValue item;
        const char* why = convert(CFArrayGetValueAtIndex(array, i), depth + 1, budget, item);
        if (why != nullptr) return why;
        value.entries.push_back({"", std::move(item)});
    }
    return nullptr;
}

// Core Foundation shares an object among all that refer to it: each visit
// counts against the budget, as in our own reader.
const char* convert(CFTypeRef object, int depth, PropertyBudget& budget, PropertyValue& value) {
    if (const char* why = countObject(budget); why != nullptr) return why;
    const CFTypeID type = CFGetTypeID(object);
    if (type == CFDictionaryGetTypeID()) {
        return convertDictionary(static_cast<CFDictionaryRef>(object), depth, budget, value);
    }
    if (type == CFArrayGetTypeID()) {
        return convertArray(static_cast<CFArrayRef>(object), depth, budget, value);
    }
    if (type == CFStringGetTypeID()) {
        value.type = Type::kString;
        const char* why = nullptr;
        value.text = utf8(static_cast<CFStringRef>(object), budget, why);
        if (why != nullptr) return why;
    } else if (type == CFNumberGetTypeID()) {
        const auto number = static_cast<CFNumberRef>(object);
        value.type = CFNumberIsFloatType(number) ? Type::kReal : Type::kInteger;
        long long integer = 0;
        CFNumberGetValue(number, kCFNumberLongLongType, &integer);
        value.integer = integer;
        value.integerFits = value.type == Type::kReal || fitsLongLong(number);
    } else if (type == CFBooleanGetTypeID()) {
        value.type = Type::kBoolean;
        value.boolean = CFBooleanGetValue(static_cast<CFBooleanRef>(object));
    } else if (type == CFDateGetTypeID()) {
        value.type = Type::kDate;
    } else if (type == CFDataGetTypeID()) {
        value.type = Type::kData;
    }
    return nullptr;
}

}  // namespace

const char* parsePropertyList(std::string_view bytes, PropertyValue& top) {
    top = PropertyValue{};
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    if (data == nullptr) return "no memory to read it";
    CFPropertyListRef list =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (list == nullptr) return "Core Foundation cannot read it";
    PropertyBudget budget;
    const char* why = convert(list, 0, budget, top);
    // The tree holds its own copies of the text, so the list can go before the result is used.
    CFRelease(list);
    // A failure part way leaves the entries read so far in top, and a caller must not take half a
    // profile for a whole one.
    if (why != nullptr) top = PropertyValue{};
    return why;
}
