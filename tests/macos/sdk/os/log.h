// The unified log's calls that the change log makes on macOS, written from
// the documented interface of <os/log.h>, for building where Apple's headers
// are not to be had. A Mac build uses the system's own header. As there, the
// format is a literal that the compiler lays out into the record
// (__builtin_os_log_format), placed in __TEXT,__oslogstring; the log finds
// it again by its offset in the binary's __TEXT segment, whatever section a
// linker puts it in.
#pragma once

#include <stdint.h>

extern "C" {

typedef struct os_log_s* os_log_t;
typedef uint8_t os_log_type_t;
#define OS_LOG_TYPE_DEFAULT ((os_log_type_t)0x00)

os_log_t os_log_create(const char* subsystem, const char* category);
bool os_log_type_enabled(os_log_t log, os_log_type_t type);
void _os_log_impl(void* dso, os_log_t log, os_log_type_t type, const char* format, uint8_t* buffer,
                  uint32_t size);
extern struct mach_header __dso_handle;
}

#define os_log_with_type(log, type, format, ...)                                                   \
    __extension__({                                                                                \
        os_log_t _log = (log);                                                                     \
        os_log_type_t _type = (type);                                                              \
        if (os_log_type_enabled(_log, _type)) {                                                    \
            __attribute__((section(                                                                \
                "__TEXT,__oslogstring,cstring_literals"))) static const char _format[] = format;   \
            alignas(16) uint8_t _buffer[__builtin_os_log_format_buffer_size(format, __VA_ARGS__)]; \
            _os_log_impl(&__dso_handle, _log, _type, _format,                                      \
                         (uint8_t*)__builtin_os_log_format(_buffer, format, __VA_ARGS__),          \
                         (uint32_t)sizeof(_buffer));                                               \
        }                                                                                          \
    })
