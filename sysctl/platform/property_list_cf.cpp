// On macOS, Core Foundation reads the property list, in either form, as
// every other reader of managed preferences on the Mac does.
#include <CoreFoundation/CoreFoundation.h>

#include <vector>

#include "platform/property_list.h"

namespace {

using Type = PropertyValue::Type;

std::string utf8(CFStringRef string) {
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    if (!CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8)) return "";
    return buffer.data();
}

const char* convert(CFTypeRef object, int depth, PropertyValue& value);

const char* convertDictionary(CFDictionaryRef dictionary, int depth, PropertyValue& value) {
    if (depth >= kDeepestNesting) return "nested too deep";
    value.type = Type::kDictionary;
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> items(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), items.data());
    for (CFIndex i = 0; i < count; ++i) {
        if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) return "a dictionary key is not a string";
        PropertyValue item;
        if (const char* why = convert(items[i], depth + 1, item); why != nullptr) return why;
        value.entries.push_back({utf8(static_cast<CFStringRef>(keys[i])), std::move(item)});
    }
    return nullptr;
}

const char* convertArray(CFArrayRef array, int depth, PropertyValue& value) {
    if (depth >= kDeepestNesting) return "nested too deep";
    value.type = Type::kArray;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        PropertyValue item;
        const char* why = convert(CFArrayGetValueAtIndex(array, i), depth + 1, item);
        if (why != nullptr) return why;
    }
    return nullptr;
}

const char* convert(CFTypeRef object, int depth, PropertyValue& value) {
    const CFTypeID type = CFGetTypeID(object);
    if (type == CFDictionaryGetTypeID()) {
        return convertDictionary(static_cast<CFDictionaryRef>(object), depth, value);
    }
    if (type == CFArrayGetTypeID()) {
        return convertArray(static_cast<CFArrayRef>(object), depth, value);
    }
    if (type == CFStringGetTypeID()) {
        value.type = Type::kString;
        value.text = utf8(static_cast<CFStringRef>(object));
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
    const char* why = convert(list, 0, top);
    CFRelease(list);
    if (why != nullptr) top = PropertyValue{};
    return why;
}
