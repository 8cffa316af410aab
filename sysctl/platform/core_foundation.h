// The Core Foundation calls that the property list reader makes on macOS,
// with the framework's types and constants, written from its documented
// interface, for building where Apple's headers are not to be had. A Mac
// build uses the framework's own headers.
#pragma once

#include <cstdint>

extern "C" {

using CFIndex = long;
using CFTypeID = unsigned long;
using CFOptionFlags = unsigned long;
using Boolean = unsigned char;
using UInt8 = std::uint8_t;
using CFStringEncoding = std::uint32_t;
using CFNumberType = CFIndex;
using CFPropertyListFormat = CFIndex;

using CFTypeRef = const void*;
using CFPropertyListRef = CFTypeRef;
using CFAllocatorRef = const struct __CFAllocator*;
using CFDataRef = const struct __CFData*;
using CFDictionaryRef = const struct __CFDictionary*;
using CFArrayRef = const struct __CFArray*;
using CFStringRef = const struct __CFString*;
using CFNumberRef = const struct __CFNumber*;
using CFBooleanRef = const struct __CFBoolean*;
using CFErrorRef = struct __CFError*;

// For strings, both fields count UTF-16 units, not bytes.
struct CFRange {
    CFIndex location;
    CFIndex length;
};

enum : CFOptionFlags { kCFPropertyListImmutable = 0 };
enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };
enum : CFNumberType { kCFNumberLongLongType = 11 };

// Balances a Create call; what the Get calls return is borrowed and must not be released. The
// object must not be null.
void CFRelease(CFTypeRef object);
// Type numbers are known only at run time, so compare them with the GetTypeID calls below, before
// casting a CFTypeRef.
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFDictionaryGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFDateGetTypeID(void);
CFTypeID CFDataGetTypeID(void);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
// Returns null when the data does not parse. The caller releases the result, and also an error
// passed back through error.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// Fills two parallel arrays, each with room for CFDictionaryGetCount entries; the pointers last
// only as long as the dictionary holds them.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys,
                                  const void** values);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
CFIndex CFStringGetLength(CFStringRef string);
// Returns how many UTF-16 units were converted, so a result below range.length means the text is
// incomplete. With a null buffer it only measures, leaving the byte count in usedBufferLength.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufferLength, CFIndex* usedBufferLength);
Boolean CFNumberIsFloatType(CFNumberRef number);
// Returns false when the value does not fit the requested type exactly; value must point to
// storage of that type.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
Boolean CFBooleanGetValue(CFBooleanRef boolean);
}
