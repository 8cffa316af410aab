// UTF-8 from code points and from UTF-16, as both property list readers
// give a string's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void appendUtf8(std::string& text, std::uint32_t point);

// A surrogate without its other half becomes U+FFFD.
void appendUtf16(std::string& text, const std::uint16_t* units, std::size_t count);
