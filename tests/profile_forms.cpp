/*
 * Builds random property-list bytes, some well formed and some broken, as input for a reader of
 * such profiles. generatedProfile first draws a tree of Node values with odd names, edge numbers
 * and repeated keys, then hands it to one of three writers, for XML, binary or the old text form.
 * The writers add their own variations in spelling, encoding and layout, and mutate may damage the
 * finished bytes. Everything draws from one generator passed by reference, so adding, removing or
 * reordering a draw changes all that follows for a given seed.
 */
#include "profile_forms.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace {

using Random = std::mt19937_64;

bool chance(Random& random, double p) { return std::bernoulli_distribution(p)(random); }

// Gives 0 to n - 1 inclusive. n must be at least 1, since n - 1 would wrap round to the largest
// size for 0.
std::size_t below(Random& random, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

// Returns a reference into the array. When the choices are a braced list, that array is gone at
// the end of the full expression, so callers must copy or use the result within the same
// statement.
template <typename T, std::size_t N>
const T& pick(Random& random, const T (&choices)[N]) {
    return choices[below(random, N)];
}

// A value of the tree to write; an integer as 128 bits, high and low.
struct Node {
    enum Kind { kDict, kArray, kString, kInteger, kReal, kBool, kDate, kData, kNull, kUid };
    // string() relies on this default and sets only the text.
    Kind kind = kString;
    std::string text;  // a string's UTF-8, or a real's, date's or data's spelling
    // The pair is one two's complement number: -1 is high -1 with low all ones, and 2^63 is high 0
    // with low 0x8000000000000000.
    std::int64_t high = 0;
    std::uint64_t low = 0;
    bool boolean = false;
    // A vector rather than a map, so that order and repeated keys survive into the output. The
    // writers ignore the key when the node is an array.
    std::vector<std::pair<std::string, Node>> entries;  // a dictionary's or array's
};

Node integer(std::int64_t high, std::uint64_t low) {
    Node node;
    node.kind = Node::kInteger;
    node.high = high;
    node.low = low;
    return node;
}
Node integer(long long value) {
    // Extends the sign into the upper half: -1 becomes high -1 and low 2^64 - 1, while 64 becomes
    // high 0 and low 64.
    return integer(value < 0 ? -1 : 0, static_cast<std::uint64_t>(value));
}
Node string(std::string text) {
    Node node;
    node.text = std::move(text);
    return node;
}
Node boolean(bool value) {
    Node node;
    node.kind = Node::kBool;
    node.boolean = value;
    return node;
}

// settingName cuts these by position, so each must start with the ten characters "kern.sysv." and
// have at least four more.
const char* const kManaged[] = {"kern.sysv.shmmax", "kern.sysv.shmall", "kern.sysv.shmmin",
                                "kern.sysv.shmmni", "kern.sysv.shmseg"};

// Six of the fourteen draws give a name that nearly matches a managed one; the other eight give it
// unchanged.
std::string settingName(Random& random) {
    const std::string name = pick(random, kManaged);
    switch (below(random, 14)) {
        case 0:
            return "\xEF\xBB\xBF" + name;  // a byte-order mark first
        case 1:
            return "Kern.sysv." + name.substr(10);
        case 2:
            return name + " ";
        case 3:
            // Built by count, because a "\0" literal would be taken as an empty C string and add
            // nothing.
            return name + std::string(1, '\0');
        case 4:
            // An accented letter, two bytes in UTF-8, takes the place of the plain a. The escape
            // ends before the x because x is not a hexadecimal digit.
            return "kern.sysv.shmm\xC3\xA1x";
        case 5:
            return name.substr(0, 14) + "\xED\xA0\x80";  // a lone surrogate in UTF-8
        default:
            return name;
    }
}

Node number(Random& random) {
    // Holds neighbours on both sides of 2^31 and 2^32 and both ends of the signed 64-bit range.
    // The lowest value is written as a subtraction because its magnitude does not fit a long long
    // literal.
    static const long long kValues[] = {0,
                                        1,
                                        -1,
                                        64,
                                        65,
                                        128,
                                        256,
                                        512,
                                        1024,
                                        4096,
                                        16384,
                                        65536,
                                        131072,
                                        33554432,
                                        33554433,
                                        67108864,
                                        134217728,
                                        2147483647,
                                        2147483648LL,
                                        4294967295LL,
                                        4294967296LL,
                                        9223372036854775807LL,
                                        -9223372036854775807LL - 1};
    switch (below(random, 10)) {
        case 0:
            return integer(0, 0x8000000000000000ULL + below(random, 3));  // 2^63 on
        case 1:
            return integer(0, 0xFFFFFFFFFFFFFFFFULL - below(random, 2));
        case 2:
            // The upper half is -1, 0 or 1 and the lower half has its top bit set. That gives
            // values just above -2^63, just above 2^63, or above 2^64, which need more than 64
            // bits.
            return integer(static_cast<std::int64_t>(below(random, 3)) - 1,
                           0x8000000000000000ULL | below(random, 70000));
        case 3:
            return integer(static_cast<long long>(below(random, 1u << 30)));
        default:
            return integer(pick(random, kValues));
    }
}

// Mostly values of a type other than integer; two draws in nine still give a number. Reals, dates
// and data carry their spelling as text, which may be malformed, and arrays and dictionaries made
// here are empty.
Node scalar(Random& random) {
    Node node;
    switch (below(random, 9)) {
        case 0:
            return string(pick(random, {"134217728", "", "x", "YES", "\xC3\xBC"}));
        case 1:
            node.kind = Node::kReal;
            node.text = pick(random, {"1.5", "128", "-0", "1e3", "x", "", "nan"});
            return node;
        case 2:
            node.kind = Node::kDate;
            node.text = pick(
                random, {"2026-01-01T00:00:00Z", "2026-13-01T00:00:00Z", "x", "", "2026-01-01"});
            return node;
        case 3:
            node.kind = Node::kData;
            node.text = pick(random, {"AA==", "", "!!", "AAA", "A A\nA=", "QUJD"});
            return node;
        case 4:
            return boolean(chance(random, 0.5));
        case 5:
            node.kind = Node::kArray;
            return node;
        case 6:
            node.kind = Node::kDict;
            return node;
        default:
            return number(random);
    }
}

Node minimums(Random& random) {
    Node node;
    node.kind = Node::kDict;
    const std::size_t count = below(random, 6);
    for (std::size_t i = 0; i < count; ++i) {
        // The value is drawn in a statement of its own before the name, which fixes the order of
        // the draws; the order in which a call's arguments are evaluated is not fixed.
        Node value = chance(random, 0.8) ? number(random) : scalar(random);
        node.entries.emplace_back(settingName(random), std::move(value));
    }
    // Now and then adds the dotted path kern.sysv.shmmni spelled as dictionaries inside each other
    // instead of as one key.
    if (chance(random, 0.05)) {
        Node sysv;
        sysv.kind = Node::kDict;
        sysv.entries.emplace_back("shmmni", number(random));
        Node kern;
        kern.kind = Node::kDict;
        kern.entries.emplace_back("sysv", std::move(sysv));
        node.entries.emplace_back("kern", std::move(kern));
    }
    return node;
}

Node profileTree(Random& random) {
    Node top;
    top.kind = Node::kDict;
    static const char* const kTopKeys[] = {"Minimums", "EnforceAtBoot",        "PayloadUUID",
                                           "minimums", "\xEF\xBB\xBFMinimums", "Other"};
    const std::size_t count = 1 + below(random, 4);
    for (std::size_t i = 0; i < count; ++i) {
        // The first two entries have fixed keys, so each tree has a "Minimums" entry, and
        // "EnforceAtBoot" too once count is 2 or more. Later entries may repeat either or come
        // close to them.
        const std::string key = i == 0   ? "Minimums"
                                : i == 1 ? "EnforceAtBoot"
                                         : pick(random, kTopKeys);
        Node value;
        // The suffix test also catches the key with a byte-order mark in front. It is
        // case-sensitive, so the lower-case key needs its own comparison.
        if (key.ends_with("Minimums") || key == "minimums") {
            value = chance(random, 0.95) ? minimums(random) : scalar(random);
        } else if (key == "EnforceAtBoot") {
            value = chance(random, 0.85) ? boolean(chance(random, 0.5)) : scalar(random);
        } else {
            value = scalar(random);
        }
        top.entries.emplace_back(key, std::move(value));
    }
    // Lets another entry come before "Minimums". The two steps below act on whichever entry is
    // then first.
    if (chance(random, 0.1)) std::swap(top.entries.front(), top.entries.back());
    if (chance(random, 0.3)) {
        Node& target = top.entries.front().second;
        // Repeats the first key and value at the end of the first entry's dictionary. A boolean or
        // other plain value has no entries and is left alone. push_back copes with an argument
        // from the same vector even when it reallocates.
        if (!target.entries.empty()) target.entries.push_back(target.entries.front());
    }
    // Repeats a whole top-level key, including any repeated setting made just above.
    if (chance(random, 0.1)) top.entries.push_back(top.entries.front());
    return top;
}

// ---- XML

std::string decimal(const Node& node) {
    const bool negative = node.high < 0;
    // Unsigned negation wraps as needed: for -1, low is 2^64 - 1 and the result is 1. For -2^63 it
    // gives 2^63, which a signed 64-bit negation could not hold.
    std::uint64_t magnitude = negative ? 0 - node.low : node.low;
    // Such a value does not fit the 64-bit magnitude, so a fixed number that is also beyond 64
    // bits is written in its place.
    if (node.high != 0 && node.high != -1) return "99999999999999999999999";
    // With high at -1, a clear top bit in low means the value is below -2^63, so a fixed number
    // below that limit is written.
    if (negative && node.low < 0x8000000000000000ULL) return "-99999999999999999999";
    std::string digits;
    // Runs at least once so that zero gives "0" and not an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return (negative ? "-" : "") + digits;
}

// Lower-case digits with no prefix and no leading zeros; zero gives "0". Callers add "0x" or "&#x"
// themselves.
std::string hexadecimal(std::uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return digits;
}

std::string integerSpelling(Random& random, const Node& node) {
    const std::string plain = decimal(node);
    // Only values from 0 to 2^64 - 1 qualify, because just the lower half is passed on.
    if (node.high == 0 && chance(random, 0.1))
        return pick(random, {"0x", "0X"}) + hexadecimal(node.low);
    switch (below(random, 16)) {
        case 0:
            return " " + plain;
        case 1:
            return "\t\n" + plain;
        case 2:
            return plain + " ";
        case 3:
            // Puts a space after the minus, so -5 becomes "- 5", or a plus before a number without
            // one, so 5 becomes "+5".
            return plain[0] == '-' ? "- " + plain.substr(1) : "+" + plain;
        case 4:
            return "00" + plain;
        case 5:
            // A no-break space in UTF-8. The next case has the lone byte A0, which is not valid
            // UTF-8 but is the same character in Latin-1, and the one after it is an em space.
            return "\xC2\xA0" + plain;
        case 6:
            return "\xA0" + plain;
        case 7:
            return "\xE2\x80\x83" + plain;
        case 8:
            return plain + "<!-- -->";
        case 9:
            return "";
        default:
            return plain;
    }
}

struct XmlStyle {
    bool pretty = false;
    // Turns on numeric character references, odd text at the front and CDATA sections in
    // escaped().
    bool entities = false;
};

std::string escaped(Random& random, const std::string& text, const XmlStyle& style) {
    std::string out;
    // Works on bytes, not characters. With entities on, the two bytes of one UTF-8 character can
    // become separate references, such as "&#195;" for C3, which names a character of its own.
    for (const char byte : text) {
        if (byte == '<')
            out += "&lt;";
        else if (byte == '&')
            out += "&amp;";
        else if (byte == '>' && chance(random, 0.5))
            out += "&gt;";
        else if (style.entities && chance(random, 0.1))
            out += "&#" + std::to_string(static_cast<unsigned char>(byte)) + ";";
        else if (style.entities && chance(random, 0.05))
            out += "&#x" + hexadecimal(static_cast<unsigned char>(byte)) + ";";
        else
            out += byte;
    }
    // Puts one oddity before the text. Three of them are the same byte-order mark, as a
    // hexadecimal reference, a decimal one (65279 is 0xFEFF) and raw UTF-8.
    if (style.entities && chance(random, 0.2)) {
        out = pick(random,
                   {"&#xFEFF;", "&#0;", "&#;", "&#x;", "<![CDATA[]]>", "\xEF\xBB\xBF", "&#65279;",
                    "<!---->", "&quot;", "&apos;", "&nosuch;", "\x80", "\xC3", "\xFF"}) +
              out;
    }
    // Replaces all the work above with the raw text, since markup characters need no escape inside
    // a CDATA section.
    if (style.entities && chance(random, 0.05)) out = "<![CDATA[" + text + "]]>";
    return out;
}

void writeXml(Random& random, const Node& node, const XmlStyle& style, int depth,
              std::string& out) {
    // Empty unless pretty is set, so the additions of indent below then write nothing.
    const std::string indent =
        style.pretty ? "\n" + std::string(static_cast<std::size_t>(depth), '\t') : "";
    out += indent;
    switch (node.kind) {
        case Node::kDict:
        case Node::kArray: {
            const char* name = node.kind == Node::kDict ? "dict" : "array";
            if (node.entries.empty() && chance(random, 0.5)) {
                out += std::string("<") + name + "/>";
                return;
            }
            out += std::string("<") + name + ">";
            for (const auto& [key, value] : node.entries) {
                if (node.kind == Node::kDict) {
                    out += indent + (style.pretty ? "\t" : "");
                    out += key.empty() && chance(random, 0.5)
                               ? "<key/>"
                               : "<key>" + escaped(random, key, style) + "</key>";
                }
                writeXml(random, value, style, depth + 1, out);
            }
            out += indent + "</" + name + ">";
            return;
        }
        case Node::kString:
            out += node.text.empty() && chance(random, 0.3)
                       ? "<string/>"
                       : "<string>" + escaped(random, node.text, style) + "</string>";
            return;
        case Node::kInteger:
            out += "<integer>" + integerSpelling(random, node) + "</integer>";
            return;
        case Node::kBool: {
            const char* name = node.boolean ? "true" : "false";
            out += pick(random, {"<%/>", "<%/>", "<% />", "<%></%>", "<%//>", "<%>x</%>"});
            const std::size_t mark = out.rfind('<');
            std::string tag = out.substr(mark);
            out.resize(mark);
            for (std::size_t at; (at = tag.find('%')) != std::string::npos;)
                tag.replace(at, 1, name);
            out += tag;
            return;
        }
        // The spelling of reals, dates and data goes out without escaping, so the texts in
        // scalar() must not contain "<" or "&" unless markup is wanted there.
        case Node::kReal:
            out += "<real>" + node.text + "</real>";
            return;
        case Node::kDate:
            out += "<date>" + node.text + "</date>";
            return;
        case Node::kData:
            out += "<data>" + node.text + "</data>";
            return;
        default:
            out += "<string>?</string>";
            return;
    }
}

// Latin-1 bytes of UTF-8 text where each character has one; others stay.
std::string toLatin1(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // These two lead bytes cover U+0080 to U+00FF, the upper half of Latin-1. For C3 BC, the
        // low bits 03 shifted by six give C0, and 3C from the second byte makes it FC. A lead byte
        // at the very end is kept as it is.
        if ((byte == 0xC2 || byte == 0xC3) && i + 1 < text.size()) {
            out += static_cast<char>(((byte & 0x1F) << 6) |
                                     (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// UTF-16 or UTF-32 of UTF-8 text, with a byte-order mark.
std::string toWide(const std::string& text, int width, bool big) {
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte alone decides the length, and nothing checks that the bytes form valid
        // UTF-8. ED A0 80 therefore comes out as the lone surrogate D800.
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // Masks off the length bits: 1F for two bytes, 0F for three, 07 for four. E2 80 83 starts
        // as 2, then becomes 80 and finally 2003 in hexadecimal.
        std::uint32_t point = length == 1 ? byte : byte & (0x3F >> (length - 1));
        for (int k = 1; k < length && i + k < text.size(); ++k)
            point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    std::string out;
    const auto unit = [&](std::uint32_t value) {
        for (int k = 0; k < width; ++k) {
            // Big-endian order starts with the highest byte, so with width 2 the mark FEFF becomes
            // FE FF, and FF FE otherwise.
            const int shift = 8 * (big ? width - 1 - k : k);
            out += static_cast<char>(value >> shift & 0xFF);
        }
    };
    // The mark always comes first; stringObject depends on this when it cuts off two bytes.
    unit(0xFEFF);
    for (const std::uint32_t point : points) {
        // Characters beyond 16 bits become a surrogate pair: 1F600 less 10000 is F600, whose top
        // bits give D83D and low ten bits DE00. UTF-32 needs no pairs.
        if (width == 2 && point >= 0x10000) {
            unit(0xD800 + ((point - 0x10000) >> 10));
            unit(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            unit(point);
        }
    }
    return out;
}

std::string xmlProfile(Random& random, const Node& top) {
    XmlStyle style;
    style.pretty = chance(random, 0.5);
    style.entities = chance(random, 0.3);
    static const char* const kEncodings[] = {
        "UTF-8",        "UTF-8",    "utf-8",    "macintosh", "ISO-8859-1", "UTF-16", "UTF-16LE",
        "windows-1252", "nonsense", "US-ASCII", "",          "utf8",       "UTF-32", "x-mac-roman"};
    // Chosen even when no XML declaration is written, and it still steers the conversion at the
    // end. An empty name leaves the attribute out.
    const std::string encoding = pick(random, kEncodings);
    std::string out;
    if (chance(random, 0.05)) out += "\xEF\xBB\xBF";
    if (chance(random, 0.05))
        out += pick(random, {" ", "\n", "<!---->", "<!--->", "<?>", "<?pi x?>"});
    if (chance(random, 0.85)) {
        out += "<?xml version=\"1.0\"";
        if (!encoding.empty())
            out += chance(random, 0.8) ? " encoding=\"" + encoding + "\""
                                       : " encoding='" + encoding + "'";
        out += "?>\n";
    }
    if (chance(random, 0.8)) {
        out += pick(
            random,
            {"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n",
             "<!DOCTYPE plist>", "<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>"});
    }
    if (chance(random, 0.05)) out += pick(random, {"<!--->", "<?>", "<!-- c -->"});
    const bool wrapped = chance(random, 0.9);
    // The last choice opens two plist elements although one closing tag is written below, so the
    // document is then unbalanced.
    if (wrapped)
        out += pick(random, {"<plist version=\"1.0\">", "<plist>", "<plist >",
                             "<plist version=\"1.0\"><plist>"});
    writeXml(random, top, style, 1, out);
    if (chance(random, 0.03)) out += pick(random, {"<key>x</key>", "<string/>", "<!--->"});
    if (wrapped) out += "\n</plist>\n";
    if (chance(random, 0.03)) out += pick(random, {"x", "<!-- -->", "<plist/>"});
    // All three names get Latin-1 bytes, and in the remaining draws the text normally stays UTF-8,
    // so the declared encoding and the real bytes can disagree.
    if (encoding == "ISO-8859-1" || encoding == "macintosh" || encoding == "windows-1252") {
        if (chance(random, 0.7)) return toLatin1(out);
    }
    // The byte order is drawn without regard to the name, so text declared UTF-16LE may be
    // big-endian. The small chance at the end makes wide text under an unrelated name.
    if (encoding.starts_with("UTF-16") || encoding.starts_with("UTF-32") || chance(random, 0.03)) {
        if (chance(random, 0.7))
            return toWide(out, encoding.starts_with("UTF-32") ? 4 : 2, chance(random, 0.5));
    }
    return out;
}

// ---- Binary

struct BinaryStyle {
    // Bytes for each object index inside arrays and dictionaries.
    std::size_t referenceSize = 1;
    // The smallest width for the offset table; binaryProfile widens it when the objects take more
    // room.
    std::size_t offsetSize = 1;
    bool wideCounts = false;
    bool wideIntegers = false;
    bool utf16 = false;
    // Lets equal strings, numbers and other plain objects be written once and referred to by the
    // same index.
    bool share = true;
};

// At most eight bytes.
std::string bigEndian(std::uint64_t value, std::size_t size) {
    // Keeps only the lowest size bytes: 300 in two bytes is 01 2C, but in one byte just 2C.
    std::string out;
    for (std::size_t k = 0; k < size; ++k)
        out += static_cast<char>(value >> (8 * (size - 1 - k)) & 0xFF);
    return out;
}

struct BinaryWriter {
    Random& random;
    BinaryStyle style;
    std::vector<std::string> objects;
    // Maps an object's bytes to its index in objects. Arrays and dictionaries are not entered
    // here.
    std::map<std::string, std::size_t> shared;

    std::string marker(unsigned kind, std::uint64_t count) {
        // A count below 15 fits in the low half of the marker byte: kind 5 with count 3 is 53.
        // Otherwise that half is F and an integer object with the count follows, so 300 gives 5F
        // 11 01 2C.
        if (count < 15 && !(style.wideCounts && chance(random, 0.3)))
            return std::string(1, static_cast<char>(kind << 4 | count));
        unsigned width = count < 256 ? 0 : count < 65536 ? 1 : 2;
        // The width is drawn without looking at the count, from one byte up to sixteen.
        if (style.wideCounts) width = static_cast<unsigned>(below(random, 5));
        // Sixteen bytes are made of eight zeros and an eight-byte number, as bigEndian handles no
        // more than eight.
        const std::size_t bytes = std::size_t{1} << width;
        return std::string(1, static_cast<char>(kind << 4 | 0xF)) +
               static_cast<char>(0x10 | width) +
               (bytes == 16 ? std::string(8, '\0') + bigEndian(count, 8) : bigEndian(count, bytes));
    }

    std::size_t add(std::string object) {
        if (style.share) {
            const auto found = shared.find(object);
            if (found != shared.end()) return found->second;
        }
        // Stores a copy first, because the next line moves the bytes into the map as a key.
        objects.push_back(object);
        shared.emplace(std::move(object), objects.size() - 1);
        return objects.size() - 1;
    }

    std::string stringObject(const std::string& text) {
        bool ascii = true;
        for (const char byte : text) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
        if (ascii && !(style.utf16 && chance(random, 0.5))) return marker(5, text.size()) + text;
        // Removes the byte-order mark that toWide adds. The count below is in 16-bit units, not
        // bytes, so a character written as a surrogate pair counts as two.
        const std::string wide = toWide(text, 2, true).substr(2);
        return marker(6, wide.size() / 2) + wide;
    }

    std::size_t write(const Node& node) {
        switch (node.kind) {
            case Node::kDict:
            case Node::kArray: {
                std::vector<std::size_t> keys, values;
                // Children are written before their container, because the container's bytes need
                // their indexes. This also makes the top dictionary the last object.
                for (const auto& [key, value] : node.entries) {
                    if (node.kind == Node::kDict) keys.push_back(add(stringObject(key)));
                    values.push_back(write(value));
                }
                if (node.kind == Node::kArray && chance(random, 0.05))
                    values.push_back(add(std::string(1, '\0')));
                std::string object = marker(node.kind == Node::kDict ? 0xD : 0xA, values.size());
                // All key references come first and then all value references, in matching order;
                // the count in the marker is the number of pairs.
                for (const std::size_t key : keys) object += bigEndian(key, style.referenceSize);
                for (const std::size_t value : values)
                    object += bigEndian(value, style.referenceSize);
                // Bypasses add(), so equal containers remain separate objects even when sharing is
                // on.
                objects.push_back(object);
                return objects.size() - 1;
            }
            case Node::kString:
                return add(stringObject(node.text));
            case Node::kInteger: {
                // The width is a power of two: 3 means eight bytes, which serves negative numbers
                // and values from 2^32 to 2^63 - 1. Smaller values take 1, 2 or 4 bytes, so 256
                // becomes 11 01 00.
                std::size_t width = 3;
                if (node.high == 0 && node.low < 256)
                    width = 0;
                else if (node.high == 0 && node.low < 65536)
                    width = 1;
                else if (node.high == 0 && node.low < 4294967296ULL)
                    width = 2;
                if (node.high != 0 && node.high != -1) width = 4;
                // In eight bytes the top bit would make this value read as negative, so it takes
                // sixteen with a zero upper half.
                if (node.high == 0 && node.low >= 0x8000000000000000ULL) width = 4;
                // A draw above the current width goes straight to sixteen bytes, where the upper
                // half keeps the sign: -1 is then sixteen FF bytes.
                if (style.wideIntegers && chance(random, 0.3))
                    width = below(random, 5) > width ? 4 : width;
                const std::size_t bytes = std::size_t{1} << width;
                std::string value = bytes == 16
                                        ? bigEndian(static_cast<std::uint64_t>(node.high), 8) +
                                              bigEndian(node.low, 8)
                                        : bigEndian(node.low, bytes);
                return add(std::string(1, static_cast<char>(0x10 | width)) + value);
            }
            case Node::kReal:
                // Writes the double 1.5 whatever the node's text says. Dates likewise get one
                // fixed value, since their text may not be parseable.
                return add(std::string(1, '\x23') + bigEndian(0x3FF8000000000000ULL, 8));
            case Node::kDate:
                return add(std::string(1, '\x33') + bigEndian(0x41C0000000000000ULL, 8));
            case Node::kData:
                // Uses the characters of the text as the data itself, without decoding Base64, so
                // "AA==" becomes four bytes.
                return add(marker(4, node.text.size()) + node.text);
            case Node::kBool:
                return add(std::string(1, node.boolean ? '\x09' : '\x08'));
            default:
                return add(std::string(1, '\0'));
        }
    }
};

std::string binaryProfile(Random& random, const Node& top) {
    BinaryWriter writer{random, {}, {}, {}};
    writer.style.referenceSize = pick(random, {1, 1, 1, 2, 2, 3, 4, 8});
    writer.style.offsetSize = pick(random, {1, 1, 2, 2, 4, 8});
    writer.style.wideCounts = chance(random, 0.15);
    writer.style.wideIntegers = chance(random, 0.2);
    writer.style.utf16 = chance(random, 0.2);
    writer.style.share = chance(random, 0.7);
    const std::size_t root = writer.write(top);
    std::string out =
        chance(random, 0.97) ? "bplist00" : pick(random, {"bplist01", "bplist0x", "bplist10"});
    std::vector<std::size_t> offsets;
    for (const std::string& object : writer.objects) {
        // Offsets count from the start of the file, so the first object is at 8, after the header.
        // Their order must match the indexes that write() returned.
        offsets.push_back(out.size());
        out += object;
    }
    // Doubled until the length so far fits: 300 bytes do not fit a one-byte offset, so two are
    // used. The limit of 8 also keeps the shift below 64 bits.
    std::size_t offsetSize = writer.style.offsetSize;
    while (offsetSize < 8 && out.size() >= (std::size_t{1} << (8 * offsetSize))) offsetSize *= 2;
    const std::size_t table = out.size();
    for (const std::size_t offset : offsets) out += bigEndian(offset, offsetSize);
    std::size_t referenceSize = writer.style.referenceSize;
    // Changes only the size stated in the trailer; the references were already written with the
    // size drawn earlier.
    if (chance(random, 0.02)) referenceSize = 9;
    // Starts the 32-byte trailer: six zero bytes, the two sizes, then the object count, root index
    // and table position in eight bytes each.
    out += std::string(6, '\0') + static_cast<char>(offsetSize) + static_cast<char>(referenceSize);
    out += bigEndian(writer.objects.size(), 8) + bigEndian(root, 8) + bigEndian(table, 8);
    return out;
}

// ---- The old text form

std::string quoted(Random& random, const std::string& text) {
    // Text may go without quotes only if it is not empty and has nothing but letters, digits, dots
    // and underscores. A negative number is therefore always quoted because of its minus.
    bool bare = !text.empty();
    for (const char byte : text) {
        bare = bare && ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                        (byte >= '0' && byte <= '9') || byte == '.' || byte == '_');
    }
    if (bare && chance(random, 0.6)) return text;
    std::string out = "\"";
    for (const char byte : text)
        out += byte == '"' || byte == '\\' ? std::string("\\") + byte : std::string(1, byte);
    return out + "\"";
}

void writeText(Random& random, const Node& node, std::string& out) {
    switch (node.kind) {
        case Node::kDict:
            out += "{";
            for (const auto& [key, value] : node.entries) {
                out += " " + quoted(random, key) + " = ";
                writeText(random, value, out);
                out += ";";
            }
            out += " }";
            return;
        case Node::kArray:
            out += "(";
            for (std::size_t i = 0; i < node.entries.size(); ++i) {
                if (i != 0) out += ", ";
                writeText(random, node.entries[i].second, out);
            }
            out += ")";
            return;
        case Node::kInteger:
            // This form has no number type, so an integer is written as a string of digits.
            out += quoted(random, decimal(node));
            return;
        case Node::kBool:
            out += node.boolean ? "YES" : "NO";
            return;
        case Node::kData:
            out += "<0fA1>";
            return;
        // Strings, reals and dates all end up as plain strings here.
        default:
            out += quoted(random, node.text);
            return;
    }
}

std::string textProfile(Random& random, const Node& top) {
    std::string out = chance(random, 0.2) ? "// a profile\n" : "";
    writeText(random, top, out);
    // Drops the outer braces, leaving bare "key = value;" pairs. Cutting up to the first brace
    // also removes the leading comment line. The top node is a dictionary, so both braces are
    // there to be found.
    if (chance(random, 0.3) && out.size() > 2) {
        out = out.substr(out.find('{') + 1);
        out.resize(out.rfind('}'));
    }
    return chance(random, 0.1) ? pick(random, {"bplist00", "<", "  ", "x", "\"a\"", "()", "{}"})
                               : out;
}

void mutate(Random& random, std::string& bytes) {
    static const char* const kTokens[] = {"<!--->",
                                          "<?>",
                                          "&#0;",
                                          "\xEF\xBB\xBF",
                                          "\x80",
                                          "\xC0\xAF",
                                          "\xED\xA0\x80",
                                          "<key>k</key>",
                                          "<plist>",
                                          "</dict>",
                                          "<integer>1</integer>",
                                          "\0",
                                          "\xFF",
                                          ";",
                                          "=",
                                          "{",
                                          "\""};
    const std::size_t count = 1 + below(random, 3);
    // Must stop once the bytes are gone, because below() cannot draw from an empty range; the
    // truncating edit can leave nothing.
    for (std::size_t i = 0; i < count && !bytes.empty(); ++i) {
        const std::size_t at = below(random, bytes.size());
        switch (below(random, 6)) {
            case 0:
                bytes[at] = static_cast<char>(below(random, 256));
                break;
            case 1:
                // erase stops at the end of the string, so a count that reaches past it does no
                // harm.
                bytes.erase(at, 1 + below(random, 4));
                break;
            case 2:
                bytes.insert(at, 1, static_cast<char>(below(random, 256)));
                break;
            case 3:
                bytes.insert(at, pick(random, kTokens));
                break;
            case 4:
                bytes.resize(at);
                break;
            default:
                // Flips a single bit, so the byte always changes, unlike the random replacement
                // above, which may draw the same value.
                bytes[at] ^= static_cast<char>(1u << below(random, 8));
                break;
        }
    }
}

}  // namespace

std::string generatedProfile(std::mt19937_64& random) {
    const Node top = profileTree(random);
    // Of twenty draws, ten give XML, eight binary and two the old text form.
    const std::size_t form = below(random, 20);
    std::string bytes = form < 10   ? xmlProfile(random, top)
                        : form < 18 ? binaryProfile(random, top)
                                    : textProfile(random, top);
    if (chance(random, 0.3)) mutate(random, bytes);
    return bytes;
}
