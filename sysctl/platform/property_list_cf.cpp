// On macOS, Core Foundation reads the property list, in either form, as
// every other reader of managed preferences on the Mac does.
#include <CoreFoundation/CoreFoundation.h>

#include <vector>

#include "platform/property_list.h"

namespace {

using Type = PropertyValue::Type;

// By length: a string may hold a zero byte, which must not end it.
std::string utf8(CFStringRef string, PropertyBudget& budget, const char*& why) {
    // The length counts UTF-16 units, not bytes: a euro sign has length 1 here and takes 3 bytes
    // in UTF-8.
    const CFRange whole = {0, CFStringGetLength(string)};
    CFIndex size = 0;
    // A pass without a buffer only measures. Loss byte 0 means no substitute character, so the
    // conversion stops at a unit that has no UTF-8 form, such as a lone surrogate.
    CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size);
    // The text is charged before its buffer is allocated, so a refused string costs no memory. why
    // is set on success too, to null; the empty string returned here means nothing without it.
    if ((why = countText(budget, static_cast<std::size_t>(size))) != nullptr) return "";
    std::string text(static_cast<std::size_t>(size), '\0');
    CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(text.data()), size, &size);
    text.resize(static_cast<std::size_t>(size));
    return text;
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
        // Each element is converted for its cost and its errors, then dropped: the value records
        // only that it is an array.
        PropertyValue item;
        const char* why = convert(CFArrayGetValueAtIndex(array, i), depth + 1, budget, item);
        if (why != nullptr) return why;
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
        // A number beyond 64 bits converts only with a loss.
        value.integerFits = CFNumberGetValue(number, kCFNumberLongLongType, &integer);
        value.integer = integer;
    } else if (type == CFBooleanGetTypeID()) {
        value.type = Type::kBoolean;
        value.boolean = CFBooleanGetValue(static_cast<CFBooleanRef>(object));
    } else if (type == CFDateGetTypeID()) {
        value.type = Type::kDate;
    } else if (type == CFDataGetTypeID()) {
        value.type = Type::kData;
    }
    // An object of a kind not listed above is no error: value keeps the type it came with.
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
