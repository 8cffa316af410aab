// Our reader against what Python's plistlib writes in both forms, hand edits
// of the XML form, and files damaged in every way the tool has to survive.
#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <string>

#include "plist_bytes.h"

namespace {

// The tree as one line: dictionaries in full, everything else by its kind,
// integers and strings with their values.
std::string render(const PropertyValue& value) {
    using Type = PropertyValue::Type;
    // Each kind has its own spelling, so a value read as the wrong kind changes the line: the
    // string 1 shows as '1', the integer as 1, the boolean as true.
    switch (value.type) {
        case Type::kDictionary: {
            std::string text = "{";
            // Entries appear in the order the reader stored them, and a repeated key appears each
            // time. The expected strings therefore pin both: XmlDuplicateKeys wants {k:1,k:2}, not
            // just one of the two.
            for (const auto& [key, item] : value.entries) {
                // The opening brace alone has size 1, so the first entry gets no comma. After a:1
                // the size is 4 and the next entry gets one. Even an empty key with an empty item
                // would add its colon, so the test holds for each later entry.
                text += (text.size() > 1 ? "," : "") + key + ":" + render(item);
            }
            return text + "}";
        }
        case Type::kArray:
            // The elements are not shown, so an array case tests only that the reader got through
            // them: 600 integers and a nest of 31 both come out as this one word.
            return "array";
        case Type::kString:
            // Nothing is escaped, so a quote or a brace in the text stands as it is. XmlByHand
            // relies on this: its string comes out as '<<x>"', with the entities resolved and the
            // CDATA section taken literally.
            return "'" + value.text + "'";
        case Type::kInteger:
            // The number counts only when integerFits is set. 18446744073709551615 is above the
            // largest long long, 9223372036854775807, and shows as big.
            return value.integerFits ? std::to_string(value.integer) : "big";
        case Type::kReal:
            return "real";
        case Type::kBoolean:
            return value.boolean ? "true" : "false";
        case Type::kDate:
            return "date";
        case Type::kData:
            return "data";
        // This takes in kOther, the type a refused read leaves. A read that reports success
        // without setting a type thus fails its comparison with a readable word.
        default:
            return "other";
    }
}

struct ReaderCase {
    // Google Test uses it as the last part of the test's name, so within one table it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    // Backslashes are doubled because the escapes are Python's to resolve: \\x10 in this source
    // reaches Python as \x10 and becomes one byte. A zero byte can be written this way too,
    // without ending the C++ string.
    std::string expression;  // Python, giving the file's bytes
    // One field serves both outcomes, as no rendered tree can begin with the error prefix: a
    // dictionary opens with a brace, a string with a quote, and the other kinds are numbers or
    // fixed words.
    std::string expected;    // render() of the result, or "error: WHY"
};

// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase. Without it a failure would print the object's raw bytes; the name is enough, and
// expected may run to 900,000 characters.
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

// The fixture has no state of its own, so each case starts from nothing but its parameter.
class PropertyListTest : public testing::TestWithParam<ReaderCase> {};

// Both tables below run through this one body. The Python expression becomes the file's bytes, the
// reader parses them into a top that was made dirty beforehand, and the outcome, tree or refusal,
// is compared as a single string.
TEST_P(PropertyListTest, ReadsWhatPlistlibWritesAndRefusesDamage) {
    const ReaderCase& c = GetParam();
    const std::string bytes = plistBytes(c.expression);
    PropertyValue top;
    top.type = PropertyValue::Type::kString;  // a refusal must leave nothing of a read
    const char* why = parsePropertyList(bytes, top);
    // The null check has to come first, since a std::string cannot be built from a null pointer. A
    // failed expectation does not end the test, so the check of top below runs even when the
    // message is wrong.
    EXPECT_EQ(why == nullptr ? render(top) : "error: " + std::string(why), c.expected);
    if (why != nullptr) {
        // A reader that returned early without resetting top would leave the kString set above,
        // and fail here.
        EXPECT_EQ(top.type, PropertyValue::Type::kOther);
    }
}

// The result of PROFILE in either form and under the two unusual headers, four cases in all.
// EnforceAtBoot stands first because plistlib sorts keys by default and the reader keeps the
// file's order.
const std::string kProfile =
    "{EnforceAtBoot:false,Minimums:{kern.sysv.shmmax:134217728,"
    "kern.sysv.shmseg:128}}";
// The integers stand at the edges of their widths: 255, 65535 and 4294967295 are the largest in
// one, two and four unsigned bytes, the next two are the limits of long long, and m lies beyond
// them. The characters of n take two, three and four bytes in UTF-8, and the last needs a
// surrogate pair in UTF-16. The empty string and the empty dictionary must survive as entries.
const std::string kEvery =
    "{a:array,b:real,c:date,d:data,e:true,f:false,g:-1,h:255,i:65535,j:4294967295,"
    "k:9223372036854775807,l:-9223372036854775808,m:big,n:'\u00fc\u20ac\U0001F600',o:'',p:{}}";
// This is Python source, not the header itself: XmlByHand appends a plus sign and a second bytes
// literal, and Python joins the two. The document type only names an outside DTD, which is
// accepted; one with declarations in brackets is refused in XmlEntityDeclarations.
const std::string kXmlHead =
    "b'<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n<!DOCTYPE plist PUBLIC "
    "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\\n'";

// The damaged binaries are worked out to the byte. In BinaryOffsetIntoTheTable the 8-byte header
// and two objects of 2 bytes put the offset table at 12; overwriting byte 12 with the value 12
// makes the first offset point into the table itself. In BinaryHugeDictionaryCount, 2^62 entries
// would need at least 2^63 bytes of references, more than a signed 64-bit size can hold, and must
// still come out as truncated. Among XML integers, 2^64 - 1 is read but marked as not fitting,
// while a number beyond 64 bits refuses the whole file.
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
                   "{Minimums:{kern.sysv.shmmax:134217728,a&b<>:'<<x>\"',e:''},"
                   "EnforceAtBoot:true}"},
        ReaderCase{"XmlWithoutPlistElement", "b'<dict><key>k</key><integer>-5</integer></dict>'",
                   "{k:-5}"},
        ReaderCase{"XmlIntegerBeyondLongLong",
                   "b'<plist><dict><key>k</key><integer>18446744073709551615</integer>"
                   "</dict></plist>'",
                   "{k:big}"},
        ReaderCase{"XmlHugeInteger",
                   "b'<plist><dict><key>k</key><integer>99999999999999999999999</integer>"
                   "</dict></plist>'",
                   "error: an integer is beyond 64 bits"},
        ReaderCase{"XmlDuplicateKeys",
                   "b'<plist><dict><key>k</key><integer>1</integer><key>k</key><integer>2"
                   "</integer></dict></plist>'",
                   "{k:1,k:2}"},
        ReaderCase{"Empty", "b''", "error: truncated"},
        ReaderCase{"SettingsFile", "b'kern.sysv.shmmax=134217728\\n'",
                   "error: an element is missing"},
        ReaderCase{"BinaryTruncatedByOneByte", "d(PROFILE, B)[:-1]",
                   "error: its trailer is damaged or it is truncated"},
        ReaderCase{"BinaryTruncatedToItsHead", "d(PROFILE, B)[:40]", "error: truncated"},
        ReaderCase{"BinaryTruncatedToEightBytes", "d(PROFILE, B)[:8]", "error: truncated"},
        ReaderCase{"XmlTruncated", "d(PROFILE, X)[:-20]", "error: truncated"},
        ReaderCase{"XmlTruncatedInAKey", "d(PROFILE, X)[:200]", "error: truncated"},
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
                   "error: truncated"},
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
                   "error: an element is missing"},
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
                   "error: a document type with declarations of its own"},
        ReaderCase{"XmlMismatchedClose", "b'<plist><dict></array></plist>'",
                   "error: an element is missing"},
        ReaderCase{"XmlTwoValues", "b'<plist><true/><false/></plist>'",
                   "error: an element is not closed"},
        ReaderCase{"XmlTwoValuesWithoutPlistElement", "b'<true/><false/>'", "true"}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// Where Core Foundation's readers (CFPropertyList.c, CFBinaryPList.c) and a
// looser or stricter reading part, the answer is theirs: what a Mac does with
// a profile.
const std::string kOff = "{EnforceAtBoot:false}";
// The suite's prefix keeps these names apart from those in the first table. Several cases come in
// pairs that mark a border: eight hex digits, 0000004D, give the letter M, and nine are refused. A
// blank after the sign is skipped, one after the digits is damage. Of a 16-byte integer only the
// low 8 bytes count, unsigned: 2^64 + 100 reads as 100, and sixteen bytes of 255 give 2^64 - 1,
// hence big and not -1. The header must match up to the 0 of bplist0, and the character after it
// may be anything tried here.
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
                   "error: a comment inside a string"},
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
                   "bp([b'\\xd1\\x01\\x02', b'\\x51k', b'\\x14' + bytes([255] * 16)])", "{k:big}"},
        ReaderCase{"BytesBetweenTableAndTrailer",
                   "(lambda b: b[:-32] + b'\\0' + b[-32:])(d(PROFILE, B))",
                   "error: its offset table is damaged or it is truncated"},
        ReaderCase{"HeaderBplist01", "b'bplist01' + d(PROFILE, B)[8:]", kProfile},
        ReaderCase{"HeaderBplist0x", "b'bplist0x' + d(PROFILE, B)[8:]", kProfile}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

}  // namespace
