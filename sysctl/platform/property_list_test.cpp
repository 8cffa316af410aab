// Our reader against what Python's plistlib writes in both forms, hand edits
// of the XML form, and files damaged in every way the tool has to survive.
#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plist_bytes.h"

namespace {

// The tree as one line: dictionaries in full, in key order, everything else
// by its kind, integers and strings with their values; an integer written
// outside long long as big:, then the value Core Foundation gives.
std::string render(const PropertyValue& value) {
    using Type = PropertyValue::Type;
    // Recursion goes into dictionaries alone, so a call's depth follows how deeply dictionaries
    // sit in one another. The words for the other kinds are the ones the expected strings below
    // spell out, so changing a word here means changing each case that uses it.
    switch (value.type) {
        case Type::kDictionary: {
            // The map puts keys in byte order, which frees the expected strings from the order in
            // which a file or a reader lists them. A key found twice in the entries shows only its
            // last value, so duplicates the reader passed on would not be visible as such.
            std::map<std::string, const PropertyValue*> named;
            // The map holds pointers into value.entries rather than copies of whole subtrees. They
            // stay good because value is const here and outlives the map.
            for (const auto& [key, item] : value.entries) named[key] = &item;
            std::string text = "{";
            for (const auto& [key, item] : named) {
                // The text starts as one brace, so a size of 1 means no item has been written yet
                // and no comma is due. Two items give {a:1,b:2}, and an empty dictionary gives {}.
                text += (text.size() > 1 ? "," : "") + key + ":" + render(*item);
            }
            return text + "}";
        }
        // An array's items are not shown. A case that expects an array therefore checks that the
        // file was accepted and what kind came out, not what the array holds.
        case Type::kArray:
            return "array";
        case Type::kString:
            // The quotes keep a string apart from an integer: the old text form gives '512' where
            // the XML form gives 512. Nothing is escaped, so a quote or a NUL inside the text
            // appears as it is.
            return "'" + value.text + "'";
        case Type::kInteger:
            // The value is printed even when it does not fit. For 18446744073709551615, which is
            // 2^64 - 1, all 64 bits are set, and as a signed number that is -1, hence big:-1.
            return (value.integerFits ? "" : "big:") + std::to_string(value.integer);
        case Type::kReal:
            return "real";
        case Type::kBoolean:
            return value.boolean ? "true" : "false";
        case Type::kDate:
            return "date";
        case Type::kData:
            return "data";
        // This takes kOther and whatever else has no case of its own. The cases below reach it
        // with a binary null and with a set.
        default:
            return "other";
    }
}

// One row of the tables below: a file described as a Python expression, and the single line that
// reading it must give. Rows hold no bytes of their own; the test body turns the expression into
// bytes when it runs.
struct ReaderCase {
    // Becomes the last part of the test's name, so it must be made of letters, digits and
    // underscores and be unique within its instantiation, or googletest refuses it. It is a bare
    // pointer, so give it a string literal, which lives as long as the program.
    const char* name;
    // Backslashes are doubled in the C++ source so that the escape reaches Python whole: a doubled
    // backslash before xa1 arrives as Python's escape for the one byte 0xa1.
    std::string expression;  // Python, giving the file's bytes
    // Compared in full, so the words of a refusal are part of what is tested, and changing a
    // message in the reader breaks its rows here. A text with NUL bytes must be built with an
    // explicit length, as ReferenceToNothing does, because a plain literal would end at the first
    // one.
    std::string expected;    // render() of the result, or "error: WHY"
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase. Without it a failure would print the raw bytes of the struct instead of a name to
// look for.
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

// Holds no state, so cases cannot affect one another through it. Every instantiation below runs
// the same test body on its own table, and the instantiation's first argument keeps their test
// names apart.
class PropertyListTest : public testing::TestWithParam<ReaderCase> {};

// Each row passes through the same steps: its expression becomes bytes, the bytes are parsed, and
// the outcome is made into one line and compared. Success is shown by render() and refusal by the
// reader's reason after "error: ". The two cannot be confused, since nothing render() gives starts
// with that prefix: a string starts with its quote and a dictionary with its brace.
TEST_P(PropertyListTest, ReadsWhatPlistlibWritesAndRefusesDamage) {
    const ReaderCase& c = GetParam();
    const std::string bytes = plistBytes(c.expression);
    PropertyValue top;
    top.type = PropertyValue::Type::kString;  // a refusal must leave nothing of a read
    // A null result means the list was read and top holds it; otherwise the result is the reason,
    // and top is checked separately at the end.
    const char* why = parsePropertyList(bytes, top);
#ifdef SYSCTL_CORE_FOUNDATION_READER
    // Core Foundation does not say why.
    const std::string expected = c.expected.starts_with("error: ") ? "error" : c.expected;
    // Accepted files are still compared in full in this build. Refusals shrink to the bare word on
    // both sides, so a row proves here that the file is refused, but not for which reason.
    EXPECT_EQ(why == nullptr ? render(top) : "error", expected);
#else
    // The std::string is built from why only on the branch where it is not null, since building
    // one from a null pointer is undefined.
    EXPECT_EQ(why == nullptr ? render(top) : "error: " + std::string(why), c.expected);
#endif
    if (why != nullptr) {
        // As top began as a string, this passes only if the refusal really reset it. A reader that
        // returned early and left top alone would fail here, as would one that left a half-read
        // dictionary behind.
        EXPECT_EQ(top.type, PropertyValue::Type::kOther);
    }
}

// Written as render() orders it, with shmmax before shmseg because m comes before s. The binary
// and XML rows share this text, so both forms must give the same tree. The first limit is 128 MiB,
// the number XmlByHand writes as 0x8000000.
const std::string kProfile =
    "{EnforceAtBoot:false,Minimums:{kern.sysv.shmmax:134217728,"
    "kern.sysv.shmseg:128}}";
// The integers sit on the edges of their sizes: 255, 65535 and 4294967295 are the greatest that 1,
// 2 and 4 unsigned bytes hold, k and l are the two ends of long long, and m lies beyond it. The
// characters of n take 2, 3 and 4 bytes in UTF-8, and the last one is a surrogate pair in UTF-16.
// The empty string and empty dictionary check that nothing is dropped for having no content.
const std::string kEvery =
    "{a:array,b:real,c:date,d:data,e:true,f:false,g:-1,h:255,i:65535,j:4294967295,"
    "k:9223372036854775807,l:-9223372036854775808,m:big:-1,n:'\u00fc\u20ac\U0001F600',o:'',p:{}}";
// This is Python source, not the file's bytes: a complete bytes literal, quotes included. A row
// that uses it has to go on with a plus sign and another literal, as XmlByHand does.
const std::string kXmlHead =
    "b'<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n<!DOCTYPE plist PUBLIC "
    "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\\n'";

// The bp rows spell out binary objects by hand. 0xa1 0x00 is an array with one reference, to
// object 0, which is the array itself. In BinaryOffsetIntoTheTable the head takes 8 bytes and the
// two objects 4, so the offset table starts at byte 12, and its first entry is made to point at
// the table. In BinaryExponentialSharing the file stores 26 objects but has 33554432 paths, so a
// limit must count visits, not stored objects. BinaryHugeStringLength gives 2^63, one more than a
// signed 64-bit count can hold.
INSTANTIATE_TEST_SUITE_P(
    Files, PropertyListTest,
    testing::Values(
        ReaderCase{"BinaryProfile", "d(PROFILE, B)", kProfile},
        ReaderCase{"XmlProfile", "d(PROFILE, X)", kProfile},
        ReaderCase{"BinaryEveryKind", "d(EVERY, B)", kEvery},
        ReaderCase{"XmlEveryKind", "d(EVERY, X)", kEvery},
        // Many objects, so that references and offsets take two bytes.
        ReaderCase{"BinaryWideReferences",
                   "d({'Minimums': {'kern.sysv.shmmni': 512}, 'z': list(range(600))}, B)",
                   "{Minimums:{kern.sysv.shmmni:512},z:array}"},
        ReaderCase{"BinaryTooManyObjects",
                   "d({'Minimums': {'kern.sysv.shmmni': 512}, 'z': list(range(70000))}, B)",
                   "error: it holds too many objects"},
        ReaderCase{"XmlTooManyObjects", "d({'z': list(range(70000))}, X)",
                   "error: it holds too many objects"},
        // 918 KB that would take 441 GB read out in full.
        ReaderCase{"BinaryOneStringFromEverywhere", "blowup()", "error: it holds too much text"},
        ReaderCase{"BinaryOneDictionaryFromEverywhere", "blowup(size=1)",
                   "error: it holds too many objects"},
        ReaderCase{"BinaryOneLargeString", "d({'s': 'x' * 900000, 'k': 1}, B)",
                   "{k:1,s:'" + std::string(900000, 'x') + "'}"},
        ReaderCase{"XmlByHand",
                   kXmlHead +
                       " + b'<plist version=\"1.0\">\\n<!-- by hand -->\\n<dict>\\n"
                       "  <key>Minimums</key> <dict><key>kern.sysv.shmmax</key>"
                       "<integer> 0x8000000</integer>\\r\\n"
                       "<key>a&amp;b&#x3c;&#62;</key><string>&lt;<![CDATA[<x>]]>&quot;</string>"
                       "<key>e</key><string/></dict>\\n"
                       "  <key>EnforceAtBoot</key><true></true >\\n</dict>\\n</plist >\\n'",
                   "{EnforceAtBoot:true,Minimums:{a&b<>:'<<x>\"',e:'',"
                   "kern.sysv.shmmax:134217728}}"},
        ReaderCase{"XmlWithoutPlistElement", "b'<dict><key>k</key><integer>-5</integer></dict>'",
                   "{k:-5}"},
        ReaderCase{"XmlIntegerBeyondLongLong",
                   "b'<plist><dict><key>k</key><integer>18446744073709551615</integer>"
                   "</dict></plist>'",
                   "{k:big:-1}"},
        ReaderCase{"XmlHugeInteger",
                   "b'<plist><dict><key>k</key><integer>99999999999999999999999</integer>"
                   "</dict></plist>'",
                   "error: an integer is beyond 64 bits"},
        ReaderCase{"XmlDuplicateKeys",
                   "b'<plist><dict><key>k</key><integer>1</integer><key>k</key><integer>2"
                   "</integer></dict></plist>'",
                   "{k:2}"},
        ReaderCase{"Empty", "b''", "error: it is empty"},
        ReaderCase{"SettingsFile", "b'kern.sysv.shmmax=134217728\\n'",
                   "error: it is not a property list"},
        ReaderCase{"BinaryTruncatedByOneByte", "d(PROFILE, B)[:-1]",
                   "error: its trailer is damaged or it is truncated"},
        ReaderCase{"BinaryTruncatedToItsHead", "d(PROFILE, B)[:40]", "error: truncated"},
        ReaderCase{"BinaryTruncatedToEightBytes", "d(PROFILE, B)[:8]", "'bplist00'"},
        ReaderCase{"XmlTruncated", "d(PROFILE, X)[:-20]", "error: truncated"},
        ReaderCase{"XmlTruncatedInAKey", "d(PROFILE, X)[:200]",
                   "error: a dictionary key has no value"},
        ReaderCase{"OtherBinaryVersion", "b'bplist10' + d(PROFILE, B)[8:]",
                   "error: a binary form other than bplist0"},
        ReaderCase{"BinaryNestedTooDeep", "d(nested(40), B)", "error: nested too deep"},
        ReaderCase{"XmlNestedTooDeep", "d(nested(40), X)", "error: nested too deep"},
        ReaderCase{"XmlNestedHundredThousandDeep",
                   "b'<plist>' + b'<array>' * 100000 + b'</array>' * 100000 + b'</plist>'",
                   "error: nested too deep"},
        ReaderCase{"BinaryNestedJustEnough", "d(nested(31), B)", "array"},
        ReaderCase{"BinaryArrayThatHoldsItself", "bp([b'\\xa1\\x00'])",
                   "error: it contains itself"},
        // 25 arrays, each holding the next twice: 2^25 paths through 26 objects.
        ReaderCase{"BinaryExponentialSharing",
                   "bp([bytes([0xa2, i + 1, i + 1]) for i in range(25)] + [b'\\x10\\x01'])",
                   "error: it holds too many objects"},
        ReaderCase{"BinaryHugeDictionaryCount", "bp([b'\\xdf\\x13' + (2**62).to_bytes(8, 'big')])",
                   "error: truncated"},
        ReaderCase{"BinaryHugeStringLength",
                   "bp([b'\\xd1\\x01\\x02', b'\\x5f\\x13' + (2**63).to_bytes(8, 'big'), "
                   "b'\\x09'])",
                   "error: a count is damaged"},
        ReaderCase{"BinaryHugeObjectCount", "bp([b'\\xd0'], count=2**62)",
                   "error: its offset table is damaged or it is truncated"},
        ReaderCase{"BinaryReferenceOutOfRange", "bp([b'\\xa1\\x05', b'\\x10\\x01'])",
                   "error: an object reference is out of range"},
        ReaderCase{"BinaryOffsetIntoTheTable",
                   "(lambda b: b[:12] + bytes([12]) + b[13:])(bp([b'\\xa1\\x01', b'\\x10\\x01']))",
                   "error: an object offset is out of range"},
        ReaderCase{"BinaryTableMovedBack", "bp([b'\\xa1\\x01', b'\\x10\\x01'], table=9)",
                   "error: its offset table is damaged or it is truncated"},
        // One-byte offsets cannot reach a table 314 bytes in.
        ReaderCase{"BinaryOffsetsTooNarrow",
                   "bp([b'\\x10\\x01', b'\\x4f\\x11\\x01\\x2c' + bytes(300)])",
                   "error: its trailer is damaged or it is truncated"},
        ReaderCase{"BinaryIntegerKey", "bp([b'\\xd1\\x01\\x02', b'\\x10\\x01', b'\\x10\\x02'])",
                   "error: a dictionary key is not a string"},
        ReaderCase{"BinaryUnknownObject", "bp([b'\\x70'])", "error: an object of an unknown kind"},
        ReaderCase{"XmlKeyWithoutValue", "b'<plist><dict><key>k</key></dict></plist>'",
                   "error: a dictionary key has no value"},
        ReaderCase{"XmlValueWithoutKey", "b'<plist><dict><integer>1</integer></dict></plist>'",
                   "error: a dictionary value has no key"},
        ReaderCase{"XmlUnknownElement", "b'<plist><dict><key>k</key><long>1</long></dict></plist>'",
                   "error: an element the tool does not know"},
        ReaderCase{"XmlDamagedInteger",
                   "b'<plist><dict><key>k</key><integer>12a</integer></dict></plist>'",
                   "error: an integer is damaged"},
        ReaderCase{"XmlUnknownEntity", "b'<plist><dict><key>&ent;</key><true/></dict></plist>'",
                   "error: an entity the tool does not know"},
        ReaderCase{"XmlEntityDeclarations",
                   "b'<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><true/></plist>'",
                   "error: a document type with declarations"},
        ReaderCase{"XmlMismatchedClose", "b'<plist><dict></array></plist>'",
                   "error: an element is not closed"},
        ReaderCase{"XmlTwoValues", "b'<plist><true/><false/></plist>'",
                   "error: a plist element holds two values"},
        ReaderCase{"XmlTwoValuesWithoutPlistElement", "b'<true/><false/>'", "true"}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// Where Core Foundation's readers (CFPropertyList.c, CFBinaryPList.c) and a
// looser or stricter reading part, the answer is theirs: what a Mac does with
// a profile.
const std::string kOff = "{EnforceAtBoot:false}";
// Blanks and control bytes may come before an integer's digits and around its sign, but not after
// the digits: "+ 100000" is read and "100000 " is refused. A 16-byte binary integer keeps its low
// 64 bits, so 2^64 + 100 gives 100. A hexadecimal character reference may have eight digits, so
// 0000004D is M; with nine, 10000004D is refused rather than cut to its low 32 bits, which would
// also give M. The head may end in 01 or 0x, while bplist10 in the table above is refused: the
// first character after bplist must be 0, and the second is free here.
INSTANTIATE_TEST_SUITE_P(
    AsCoreFoundation, PropertyListTest,
    testing::Values(
        ReaderCase{"BlankAfterInteger",
                   "b'<plist><dict><key>k</key><integer>100000 </integer>"
                   "</dict></plist>'",
                   "error: an integer is damaged"},
        ReaderCase{"BlankAfterSign",
                   "b'<plist><dict><key>k</key><integer>+ 100000</integer>"
                   "</dict></plist>'",
                   "{k:100000}"},
        ReaderCase{"ControlBytesBeforeNegative",
                   "b'<plist><dict><key>k</key><integer>\\x01\\x7f-\\xa0 0x10</integer>"
                   "</dict></plist>'",
                   "{k:-16}"},
        ReaderCase{"CommentInInteger",
                   "b'<plist><dict><key>k</key><integer>1<!-- x -->0"
                   "</integer></dict></plist>'",
                   "error: an element is not closed"},
        ReaderCase{"EntityInInteger",
                   "b'<plist><dict><key>k</key><integer>&#49;</integer>"
                   "</dict></plist>'",
                   "error: an integer is damaged"},
        ReaderCase{"HexDigitInDecimal",
                   "b'<plist><dict><key>k</key><integer>1f</integer>"
                   "</dict></plist>'",
                   "error: an integer is damaged"},
        ReaderCase{"BareHexPrefix",
                   "b'<plist><dict><key>k</key><integer>0x</integer>"
                   "</dict></plist>'",
                   "error: an integer is damaged"},
        ReaderCase{"BelowLongLong",
                   "b'<plist><dict><key>k</key><integer>-9223372036854775809"
                   "</integer></dict></plist>'",
                   "error: an integer is beyond 64 bits"},
        ReaderCase{"CommentInKey",
                   "b'<plist><dict><key>Mini<!-- x -->mums</key><dict/>"
                   "</dict></plist>'",
                   "error: markup in a string"},
        ReaderCase{"OverflowBesideSwitchOff",
                   "b'<plist><dict><key>EnforceAtBoot</key><false/><key>Minimums</key><dict>"
                   "<key>kern.sysv.shmmax</key><integer>99999999999999999999</integer>"
                   "</dict></dict></plist>'",
                   "error: an integer is beyond 64 bits"},
        ReaderCase{"TextAfterPlist",
                   "b'<plist><dict><key>EnforceAtBoot</key><false/></dict></plist>x<y'", kOff},
        ReaderCase{"ProcessingInstructionInDictionary",
                   "b'<plist><dict><?x y?><key>EnforceAtBoot</key><false/></dict></plist>'", kOff},
        ReaderCase{"NineHexDigitsInReference",
                   "b'<plist><dict><key>&#x10000004D;inimums</key><dict/></dict></plist>'",
                   "error: a character reference is damaged"},
        ReaderCase{"EightHexDigitsInReference",
                   "b'<plist><dict><key>&#x0000004D;inimums</key><dict/></dict></plist>'",
                   "{Minimums:{}}"},
        ReaderCase{
            "Binary16ByteInteger",
            "bp([b'\\xd1\\x01\\x02', b'\\x51k', b'\\x14' + (2**64 + 100).to_bytes(16, 'big')])",
            "{k:100}"},
        ReaderCase{"Binary16ByteNegativeOne",
                   "bp([b'\\xd1\\x01\\x02', b'\\x51k', b'\\x14' + bytes([255] * 16)])",
                   "{k:big:-1}"},
        ReaderCase{"BytesBetweenTableAndTrailer",
                   "(lambda b: b[:-32] + b'\\0' + b[-32:])(d(PROFILE, B))",
                   "error: its offset table is damaged or it is truncated"},
        ReaderCase{"HeaderBplist01", "b'bplist01' + d(PROFILE, B)[8:]", kProfile},
        ReaderCase{"HeaderBplist0x", "b'bplist0x' + d(PROFILE, B)[8:]", kProfile}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// Each class of file on which our reader once gave another answer than Core
// Foundation's; the build that reads through Core Foundation holds these
// rows to it.
const std::string kShmmni = "{Minimums:{kern.sysv.shmmni:512}}";
// Python source again, with no XML declaration, so that a row can put its own declaration in front
// with a plus sign. Other rows wrap it in parentheses and encode it anew. Python's utf-16 and
// utf-32 codecs write a byte-order mark themselves, but utf-16-be does not, so that row adds 0xfe
// 0xff by hand.
const std::string kShmmniXml =
    "b'<plist><dict><key>Minimums</key><dict><key>kern.sysv.shmmni</key>"
    "<integer>512</integer></dict></dict></plist>'";
// ReferenceSizeNine overwrites byte 7 of the 32-byte trailer, the size of a reference, and so
// writes each reference as eight zero bytes and the number. UidBeyond32Bits holds 2^32, the first
// value that needs a 33rd bit. In ShortCommentDoesNotEnd the opening's own dashes do not count
// towards the close, so key a lies inside the comment and only b is left. BinaryKeyTwiceFirstKept
// would show 2 if both entries came through in file order, as render() shows the last.
// BareBinaryMagic is too short for a binary list and comes out as a plain string.
INSTANTIATE_TEST_SUITE_P(
    CoreFoundationClasses, PropertyListTest,
    testing::Values(
        ReaderCase{"DeclaredMacintosh",
                   "b'<?xml version=\"1.0\" encoding=\"macintosh\"?>' + " + kShmmniXml,
                   "error: its declared encoding is not one the tool reads"},
        ReaderCase{"DeclaredUnknown",
                   "b'<?xml version=\"1.0\" encoding=\"nonsense\"?>' + " + kShmmniXml,
                   "error: its declared encoding is not one the tool reads"},
        // Core Foundation takes a name as ASCII, all of it, before it cuts
        // it at a NUL.
        ReaderCase{"DeclaredNameNotAsciiAfterNul",
                   "b'<?xml version=\"1.0\" encoding=\"UTF-8\\0 \\xed\"?>' + " + kShmmniXml,
                   "error: its declared encoding is not one the tool reads"},
        ReaderCase{"DeclaredNameAsciiAfterNul",
                   "b'<?xml version=\"1.0\" encoding=\"UTF-8\\0a\"?>' + " + kShmmniXml, kShmmni},
        ReaderCase{"DeclaredUtf16On8Bits",
                   "b'<?xml version=\"1.0\" encoding=\"UTF-16\"?>' + " + kShmmniXml,
                   "error: it is not a property list"},
        ReaderCase{"Latin1BlankBeforeInteger",
                   "b'<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>k</key>"
                   "<integer>\\xa01</integer></dict></plist>'",
                   "error: an integer is damaged"},
        ReaderCase{
            "Latin1String",
            "b'<?xml version=\"1.0\" encoding=\"latin1\"?><plist><string>\\xe9</string></plist>'",
            "'\u00e9'"},
        ReaderCase{"Utf16LittleWithMark", "(" + kShmmniXml + ").decode().encode('utf-16')",
                   kShmmni},
        ReaderCase{"Utf16BigWithMark",
                   "b'\\xfe\\xff' + (" + kShmmniXml + ").decode().encode('utf-16-be')", kShmmni},
        ReaderCase{"Utf32WithMark", "(" + kShmmniXml + ").decode().encode('utf-32')", kShmmni},
        ReaderCase{"BinaryKeyTwiceFirstKept",
                   "bp([b'\\xd2\\x01\\x01\\x02\\x03', b'\\x51k', b'\\x10\\x01', b'\\x10\\x02'])",
                   "{k:1}"},
        ReaderCase{"BinaryNull", "bp([b'\\xd1\\x01\\x02', b'\\x51k', b'\\x00'])", "{k:other}"},
        ReaderCase{"MalformedUtf8", "b'<plist><string>\\xc3(</string></plist>'",
                   "error: a string is not UTF-8"},
        ReaderCase{"LoneCopyrightByte", "b'<plist><string>a\\xa9</string></plist>'", "'a\ufffd'"},
        ReaderCase{"BadDate", "b'<plist><date>2026-01-01</date></plist>'",
                   "error: a date is damaged"},
        ReaderCase{"BadReal", "b'<plist><real>1e</real></plist>'",
                   "error: a real number is damaged"},
        ReaderCase{"BadData", "b'<plist><data>\\xff</data></plist>'", "error: data is not base64"},
        ReaderCase{"EmptyBinaryUtf16String", "bp([b'\\xd1\\x01\\x02', b'\\x51k', b'\\x60'])",
                   "error: an empty UTF-16 string"},
        ReaderCase{"ReferenceToNothing", "b'<plist><string>a&#0;&#;&#x;</string></plist>'",
                   std::string("'a") + std::string(3, '\0') + "'"},
        ReaderCase{
            "MarkBeforeKey",
            "b'<plist><dict><key>&#xFEFF;Minimums</key><dict><key>\\xef\\xbb\\xbfkern.sysv.shmmni"
            "</key><integer>512</integer></dict></dict></plist>'",
            kShmmni},
        ReaderCase{"ShortCommentDoesNotEnd",
                   "b'<plist><dict><!---><key>a</key><integer>1</integer>--><key>b</key>"
                   "<integer>2</integer></dict></plist>'",
                   "{b:2}"},
        ReaderCase{"EmptyInstructionEnds",
                   "b'<plist><dict><?><key>a</key><integer>1</integer></dict></plist>'", "{a:1}"},
        ReaderCase{"FalseWithTwoSlashes", "b'<plist><dict><key>a</key><false//></dict></plist>'",
                   "error: an element the tool does not know"},
        ReaderCase{"KeyAsValue", "b'<plist><dict><key>a</key><key>b</key></dict></plist>'",
                   "{a:'b'}"},
        ReaderCase{"PlistAsValue",
                   "b'<plist><dict><key>a</key><plist><integer>1</integer></plist></dict></plist>'",
                   "{a:1}"},
        ReaderCase{
            "ReferenceSizeNine",
            "(lambda b: b[:-25] + b'\\x09' + b[-24:])(bp([b'\\xd1' + bytes(8) + b'\\x01' + bytes(8) + b'\\x02', b'\\x51k', b'\\x10\\x07']))",
            "{k:7}"},
        ReaderCase{"CountAsSixteenBytes",
                   "bp([b'\\xdf\\x14' + bytes(15) + b'\\x01\\x01\\x02', b'\\x51k', b'\\x10\\x07'])",
                   "{k:7}"},
        ReaderCase{"UidBeyond32Bits",
                   "bp([b'\\xd1\\x01\\x02', b'\\x51k', b'\\x84\\x01\\x00\\x00\\x00\\x00'])",
                   "error: a UID is too large"},
        ReaderCase{"OldTextForm",
                   "b'{ Minimums = { kern.sysv.shmmni = 512; }; EnforceAtBoot = NO; }'",
                   "{EnforceAtBoot:'NO',Minimums:{kern.sysv.shmmni:'512'}}"},
        ReaderCase{"StringsFile", "b'a = b; c;'", "{a:'b',c:'c'}"},
        ReaderCase{"BareBinaryMagic", "b'bplist00'", "'bplist00'"},
        ReaderCase{"OnlyBlanks", "b'  \\n'", "{}"},
        // Core Foundation's parser takes a dictionary key of any kind but a
        // collection; the tool takes only strings, and never looks into a set.
        ReaderCase{"BinarySetHoldingANumberKey",
                   "bp([b'\\xc1\\x01', b'\\xd1\\x02\\x03', b'\\x10\\x05', b'\\x10\\x07'])",
                   "other"},
        ReaderCase{"BinarySetHoldingAnArrayKey",
                   "bp([b'\\xc1\\x01', b'\\xd1\\x02\\x03', b'\\xa0', b'\\x10\\x07'])",
                   "error: a dictionary key is not a string"},
        ReaderCase{"BinaryKeyTwiceTheValueNotKeptHasANumberKey",
                   "bp([b'\\xd2\\x01\\x01\\x02\\x03', b'\\x51k', b'\\x10\\x01', "
                   "b'\\xd1\\x04\\x05', b'\\x10\\x05', b'\\x10\\x07'])",
                   "{k:1}"},
        ReaderCase{"BinaryNumberKey", "bp([b'\\xd1\\x01\\x02', b'\\x10\\x05', b'\\x10\\x07'])",
                   "error: a dictionary key is not a string"},
        // A set is given to the tool only as a set, wherever it lies.
        ReaderCase{"BinarySetBelowDeepestNesting",
                   "bp([b'\\xa1' + bytes([i + 1]) for i in range(32)] + [b'\\xc0'])", "array"}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

}  // namespace
