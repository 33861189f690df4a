// NUVString: conversions at every UTF-8/UTF-16 boundary, the copy rules,
// search, splitting, trimming, replacing and number appending.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "nuv_base.h"

namespace {

using Units = std::basic_string<unsigned short>;

Units U(std::initializer_list<unsigned short> units)
{
    Units out;
    for (unsigned short unit : units) out.push_back(unit);
    return out;
}

std::string HexUnits(const Units& units)
{
    std::string out;
    char piece[8];
    for (unsigned short u : units) {
        snprintf(piece, sizeof(piece), "%s%04X", out.empty() ? "" : " ", u);
        out += piece;
    }
    return out;
}

std::string HexBytes(const std::string& bytes)
{
    std::string out;
    char piece[8];
    for (unsigned char b : bytes) {
        snprintf(piece, sizeof(piece), "%s%02X", out.empty() ? "" : " ", b);
        out += piece;
    }
    return out;
}

NUVString Utf8(const char* text)
{
    return NUVString(text, NUVString::NUV_ENCODING_UTF8);
}

// The text as a heap block of exactly its bytes and the terminating NUL, so
// that AddressSanitizer reports any read beyond the NUL.
NUVString DecodeExact(const std::string& bytes)
{
    std::unique_ptr<char[]> block(new char[bytes.size() + 1]);
    memcpy(block.get(), bytes.data(), bytes.size());
    block[bytes.size()] = '\0';
    return NUVString(block.get(), NUVString::NUV_ENCODING_UTF8);
}

// ---- encoding -------------------------------------------------------------

struct EncodeCase {
    Units units;
    std::string bytes;
};

TEST(NUVStringUtf8, EncodesEveryBoundary)
{
    const EncodeCase cases[] = {
        {U({0x41}), "\x41"},
        {U({0x7F}), "\x7F"},
        {U({0x80}), "\xC2\x80"},
        {U({0xE9}), "\xC3\xA9"},
        {U({0x7FF}), "\xDF\xBF"},
        {U({0x800}), "\xE0\xA0\x80"},
        {U({0xFFFF}), "\xEF\xBF\xBF"},
        {U({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {U({0xD800, 0xDC00}), "\xF0\x90\x80\x80"},
        {U({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        // Lone surrogates go out as three bytes each.
        {U({0xD800}), "\xED\xA0\x80"},
        {U({0x41, 0xD800}), "\x41\xED\xA0\x80"},
        {U({0xD800, 0x41}), "\xED\xA0\x80\x41"},
        {U({0xDC00}), "\xED\xB0\x80"},
        {U({0xDC00, 0xD800}), "\xED\xB0\x80\xED\xA0\x80"},
        {U({0xD800, 0xD800, 0xDC00}), "\xED\xA0\x80\xF0\x90\x80\x80"},
        {U({0x61, 0x00, 0x62}), std::string("a\0b", 3)},
        {U({}), ""},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(HexBytes(NUVString(c.units).GetUTF8String()), HexBytes(c.bytes))
            << "units " << HexUnits(c.units);
    }
}

// ---- decoding -------------------------------------------------------------

struct DecodeCase {
    std::string bytes;
    Units units;
};

TEST(NUVStringUtf8, DecodesEveryBoundaryAndTheUncheckedForms)
{
    const DecodeCase cases[] = {
        {"\x7F", U({0x7F})},
        {"\xC2\x80", U({0x80})},
        {"\xDF\xBF", U({0x7FF})},
        {"\xE0\xA0\x80", U({0x800})},
        {"\xEF\xBF\xBF", U({0xFFFF})},
        {"\xF0\x9F\x98\x80", U({0xD83D, 0xDE00})},
        {"\xF4\x8F\xBF\xBF", U({0xDBFF, 0xDFFF})},
        {"\xC3\xA9", U({0xE9})},
        // Continuation bytes are not tested: only their low six bits count.
        {"\xC3\x41", U({0xC1})},
        // A byte 0x80-0xBF met as a lead byte is read as a two-byte lead.
        {"\x80\x41", U({0x01})},
        // Overlong forms and encoded surrogates are taken as they stand.
        {"\xC0\x81", U({0x01})},
        {"\xE0\x80\xAF", U({0x2F})},
        {"\xED\xA0\x80", U({0xD800})},
        // A four-byte form with plane bits 0 wraps its first unit.
        {"\xF0\x80\x80\x80", U({0xFFC0, 0xDC00})},
        {"a\xC3\xA9z", U({0x61, 0xE9, 0x7A})},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(HexUnits(DecodeExact(c.bytes)), HexUnits(c.units))
            << "bytes " << HexBytes(c.bytes);
}

TEST(NUVStringUtf8, DecodingEndsAtABadLeadOrACutSequenceWithoutReadingPastTheNul)
{
    // Each text lies in a block that ends right after its NUL.
    const DecodeCase cases[] = {
        {"A\xC3", U({0x41})},
        {"A\xE0\xA0", U({0x41})},
        {"A\xE0", U({0x41})},
        {"A\xF0\x9F\x98", U({0x41})},
        {"A\xF0\x9F", U({0x41})},
        {"A\xF0", U({0x41})},
        {"\xF8", U({})},
        {"A\xFF"
         "B",
         U({0x41})},
        {"AB\xFC\x80\x80\x80\x80\x80", U({0x41, 0x42})},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(HexUnits(DecodeExact(c.bytes)), HexUnits(c.units))
            << "bytes " << HexBytes(c.bytes);

    // The NUL ends the text even when continuation bytes follow it.
    const char withTail[] = {'A', '\xE0', '\xA0', '\0', '\x80', '\0'};
    EXPECT_EQ(HexUnits(NUVString(withTail, NUVString::NUV_ENCODING_UTF8)), "0041");
}

// UTF-16 from code points, as the standard defines it.
Units UnitsOf(const std::vector<uint32_t>& codePoints)
{
    Units units;
    for (uint32_t cp : codePoints) {
        if (cp >= 0x10000) {
            units.push_back(static_cast<unsigned short>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<unsigned short>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<unsigned short>(cp));
        }
    }
    return units;
}

// UTF-8 of the same code points, by the system library's converter.
std::string IconvUtf8(const std::vector<uint32_t>& codePoints)
{
    iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in;
    for (uint32_t cp : codePoints)
        for (int k = 0; k < 4; ++k) in.push_back(static_cast<char>((cp >> (8 * k)) & 0xFF));
    std::string out(in.size() * 2 + 16, '\0');
    char* inPtr = &in[0];
    size_t inLeft = in.size();
    char* outPtr = &out[0];
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

TEST(NUVStringUtf8, RandomValidCodePointsRoundTripAndMatchTheSystemConverter)
{
    std::mt19937 random(20210307);
    std::uniform_int_distribution<uint32_t> plane(0, 3);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint32_t> codePoints;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < count; ++k) {
            // Spread the draws over the one- to four-byte ranges.
            static const uint32_t limits[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
            const uint32_t low = (plane(random) == 0) ? 1 : 0x80;
            uint32_t cp = low + random() % limits[plane(random)];
            if (cp > 0x10FFFF) cp = 0x10FFFF;
            if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;
            if (cp == 0) cp = 1;
            codePoints.push_back(cp);
        }
        const Units units = UnitsOf(codePoints);
        const std::string utf8 = NUVString(units).GetUTF8String();
        ASSERT_EQ(HexBytes(utf8), HexBytes(IconvUtf8(codePoints))) << "round " << round;
        ASSERT_EQ(HexUnits(DecodeExact(utf8)), HexUnits(units)) << "round " << round;
    }
}

// ---- the other constructors --------------------------------------------------

TEST(NUVStringConstruct, NullTextAndUnknownEncodingGiveAnEmptyString)
{
    EXPECT_TRUE(NUVString(static_cast<const char*>(nullptr), NUVString::NUV_ENCODING_UTF8).empty());
    EXPECT_TRUE(
        NUVString(static_cast<const char*>(nullptr), NUVString::NUV_ENCODING_BYTES).empty());
    EXPECT_TRUE(NUVString(static_cast<const wchar_t*>(nullptr)).empty());
    EXPECT_TRUE(NUVString("abc", static_cast<NUVString::NUVCharEncodingType>(2)).empty());
    EXPECT_TRUE(NUVString().empty());
}

// Callers pass the encoding as a number: any int must be a value of the
// type (an enumeration without a fixed type holds only 0 and 1, and a 2 in
// it is undefined), and every value but 0 and 1 gives an empty string.
TEST(NUVStringConstruct, AnyIntIsAnEncodingAndUnknownOnesGiveAnEmptyString)
{
    static_assert(
        std::is_same<std::underlying_type<NUVString::NUVCharEncodingType>::type, int>::value,
        "the encoding type holds every int");
    for (int value : {2, 3, -1, 255, INT_MAX, INT_MIN})
        EXPECT_TRUE(NUVString("abc", static_cast<NUVString::NUVCharEncodingType>(value)).empty())
            << value;
}

TEST(NUVStringConstruct, ByteEncodingWidensEachByte)
{
    EXPECT_EQ(HexUnits(NUVString("A\xE9\x80\xFF", NUVString::NUV_ENCODING_BYTES)),
              "0041 00E9 0080 00FF");
}

TEST(NUVStringConstruct, WideCharactersKeepTheirLow16Bits)
{
    EXPECT_EQ(HexUnits(NUVString(L"\U0001F600")), "F600");
    EXPECT_EQ(HexUnits(NUVString(L"a\U00010000b")), "0061 0000 0062");
    EXPECT_EQ(HexUnits(NUVString(L"\u00e9\uffff")), "00E9 FFFF");

    // GetWstring is the inverse for units without NUL; a pair stays two.
    const NUVString pair(U({0x61, 0xD83D, 0xDE00}));
    const std::wstring wide = pair.GetWstring();
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[1], static_cast<wchar_t>(0xD83D));
    EXPECT_EQ(HexUnits(NUVString(wide.c_str())), HexUnits(pair));
}

TEST(NUVStringConstruct, CopyStopsAtTheFirstNulWhileAssignmentKeepsAll)
{
    const NUVString source(U({0x61, 0x00, 0x62}));
    ASSERT_EQ(source.length(), 3u);

    NUVString copied(source);
    EXPECT_EQ(HexUnits(copied), "0061");

    NUVString assigned(Utf8("xyz"));
    assigned = source;
    EXPECT_EQ(HexUnits(assigned), "0061 0000 0062");

    const NUVString noNul(Utf8("plain"));
    EXPECT_EQ(NUVString(noNul), Utf8("plain"));
}

// ---- GetCString ------------------------------------------------------------------

TEST(NUVStringCString, CopiesOnlyWhatFits)
{
    NUVString text(Utf8("h\xC3\xA9"));  // 3 UTF-8 bytes
    char buffer[8];

    memset(buffer, 'x', sizeof(buffer));
    unsigned long size = 0;
    EXPECT_EQ(text.GetCString(buffer, size), 1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(size, 0u);

    size = 8;
    EXPECT_EQ(text.GetCString(nullptr, size), 1);
    EXPECT_EQ(size, 8u);

    // Capacity for the text but not its NUL: refused, nothing written.
    size = 3;
    EXPECT_EQ(text.GetCString(buffer, size), 1);
    EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");
    EXPECT_EQ(size, 3u);

    size = 4;
    EXPECT_EQ(text.GetCString(buffer, size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(buffer, "h\xC3\xA9");
    EXPECT_EQ(buffer[4], 'x');

    // An exact-size heap block: a write past it would be reported.
    std::unique_ptr<char[]> exact(new char[4]);
    size = 4;
    EXPECT_EQ(text.GetCString(exact.get(), size), 0);
    EXPECT_STREQ(exact.get(), "h\xC3\xA9");
}

// ---- numbers read --------------------------------------------------------------------

TEST(NUVStringNumbers, GetIntValueUsesTheManipulatorsBase)
{
    struct Case {
        const char* text;
        std::ios_base& (*manipulator)(std::ios_base&);
        unsigned int expected;
    };
    const Case cases[] = {
        {"ff", std::hex, 255},
        {"FF", std::hex, 255},
        {"  1a", std::hex, 26},
        {"0x10", std::hex, 16},
        {"zz", std::hex, 0},
        {"ff", std::dec, 0},
        {"12abc", std::dec, 12},
        {"017", std::oct, 15},
        {"", std::dec, 0},
        {"4294967295", std::dec, 4294967295u},
        {"ffffffff", std::hex, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(c.text).GetIntValue(c.manipulator), c.expected) << c.text;
}

TEST(NUVStringNumbers, GetDoubleValue)
{
    EXPECT_DOUBLE_EQ(Utf8("3.25").GetDoubleValue(), 3.25);
    EXPECT_DOUBLE_EQ(Utf8(" -1e3x").GetDoubleValue(), -1000.0);
    EXPECT_DOUBLE_EQ(Utf8("x1").GetDoubleValue(), 0.0);
}

// ---- number appending -----------------------------------------------------------------

TEST(NUVStringNumbers, AppendingFormatsTheWholeValue)
{
    struct Case {
        std::function<void(NUVString&)> append;
        const char* expected;
    };
    const Case cases[] = {
        {[](NUVString& s) { s.AppendNumber(-5); }, "x=-5"},
        {[](NUVString& s) { s.AppendNumber(INT_MIN); }, "x=-2147483648"},
        {[](NUVString& s) { s.AppendUNumber(4294967295u); }, "x=4294967295"},
        {[](NUVString& s) { s.AppendNumber(9876543210LL); }, "x=9876543210"},
        {[](NUVString& s) { s.AppendNumber(LLONG_MIN); }, "x=-9223372036854775808"},
        {[](NUVString& s) { s.AppendUNumber(ULLONG_MAX); }, "x=18446744073709551615"},
        {[](NUVString& s) { s.AppendNumber(255, Utf8("%04x")); }, "x=00ff"},
        {[](NUVString& s) { s.AppendNumber(7, Utf8("[%d\xC3\xA9]")); }, "x=[7\xC3\xA9]"},
        {[](NUVString& s) { s.AppendNumber(0x123456789LL, Utf8("%llX")); }, "x=123456789"},
    };
    for (const Case& c : cases) {
        NUVString s(Utf8("x="));
        c.append(s);
        EXPECT_EQ(s.GetUTF8String(), c.expected);
    }
    NUVString s;
    EXPECT_EQ(s.AppendNumber(1), 0);
    EXPECT_EQ(s.AppendUNumber(2u), 0);
    EXPECT_EQ(s.AppendNumber(3LL), 0);
    EXPECT_EQ(s.AppendUNumber(4ULL), 0);
    EXPECT_EQ(s.AppendNumber(5, Utf8("%d")), 0);
    EXPECT_EQ(s.AppendNumber(6LL, Utf8("%lld")), 0);
    EXPECT_EQ(s.GetUTF8String(), "123456");
}

TEST(NUVStringNumbers, FormattedTextLongerThanTheBufferIsCut)
{
    NUVString s;
    EXPECT_EQ(s.AppendNumber(42, Utf8("%-1000d|")), 0);
    EXPECT_EQ(s.length(), 255u);
    EXPECT_EQ(s.GetUTF8String().substr(0, 3), "42 ");
    EXPECT_EQ(s.GetUTF8String().find_first_not_of(' ', 2), std::string::npos);
    NUVString t;
    EXPECT_EQ(t.AppendNumber(42LL, Utf8("%1000lld")), 0);
    EXPECT_EQ(t.length(), 255u);
}

// ---- search and pieces --------------------------------------------------------------------

TEST(NUVStringSearch, NPosHasAllBitsSet)
{
    EXPECT_EQ(NUVString::GetNPos(), NUVString::npos);
    EXPECT_EQ(NUVString::GetNPos(), static_cast<NUVString::size_type>(-1));
}

TEST(NUVStringSearch, ContainsAny)
{
    const NUVString text(Utf8("abcdef"));
    EXPECT_FALSE(text.ContainsAny(NUVString(), 0));
    EXPECT_TRUE(text.ContainsAny(Utf8("xa"), 0));
    EXPECT_FALSE(text.ContainsAny(Utf8("xa"), 1));
    EXPECT_TRUE(text.ContainsAny(Utf8("f"), 5));
    EXPECT_FALSE(text.ContainsAny(Utf8("f"), 6));
    EXPECT_FALSE(text.ContainsAny(Utf8("f"), 100));
    // The start is measured in this string, not in the set.
    EXPECT_TRUE(text.ContainsAny(Utf8("e"), 3));
    EXPECT_FALSE(NUVString().ContainsAny(Utf8("a"), 0));
    EXPECT_TRUE(NUVString(U({0x61, 0xD800})).ContainsAny(NUVString(U({0xD800})), 0));
}

TEST(NUVStringSearch, SubString)
{
    const NUVString abc(Utf8("abc"));
    EXPECT_EQ(abc.SubString(1, 1), Utf8("b"));
    EXPECT_EQ(abc.SubString(1, NUVString::GetNPos()), Utf8("bc"));
    EXPECT_EQ(abc.SubString(0, 100), Utf8("abc"));
    EXPECT_EQ(abc.SubString(3, 1), Utf8(""));
    EXPECT_EQ(abc.SubString(0, 0), Utf8(""));
    try {
        abc.SubString(5, 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "basic_string::substr");
    }
    // An empty string answers an empty string whatever the arguments.
    EXPECT_TRUE(NUVString().SubString(5, 1).empty());
    EXPECT_TRUE(NUVString().SubString(0, NUVString::GetNPos()).empty());
    // NUL units inside the piece are kept.
    EXPECT_EQ(NUVString(U({0x61, 0x00, 0x62, 0x63})).SubString(0, 3).length(), 3u);
}

TEST(NUVStringSearch, SubStringsKeepsOnlyNonEmptyPieces)
{
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {"a", ",", {"a"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"a b;c  d", " ;", {"a", "b", "c", "d"}},
        {"one\xC3\xA9two", "\xC3\xA9", {"one", "two"}},
        // A delimiter above U+007F acts through each of its bytes: here the
        // lead byte C3 of e-acute also cuts the u-umlaut apart, and the rest
        // of it (BC) is read as a two-byte lead with the next byte.
        {"a\xC3\xBC"
         "b",
         "\xC3\xA9",
         {"a", "\xDC\xA2"}},
    };
    for (const Case& c : cases) {
        std::vector<NUVString> pieces;
        EXPECT_TRUE(Utf8(c.text).SubStrings(Utf8(c.delimiters), pieces)) << c.text;
        std::vector<std::string> got;
        for (const NUVString& piece : pieces) got.push_back(piece.GetUTF8String());
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

TEST(NUVStringSearch, SubStringsAppendsAndRefusesAnEmptyDelimiterSet)
{
    std::vector<NUVString> pieces{Utf8("kept")};
    EXPECT_FALSE(Utf8("a,b").SubStrings(NUVString(), pieces));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(Utf8("a,b").SubStrings(Utf8(","), pieces));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], Utf8("kept"));
    EXPECT_EQ(pieces[2], Utf8("b"));
}

// A piece whose bytes decode to nothing (it starts with a NUL, or is only
// the cut-off lead of a sequence that a delimiter byte split) is not
// appended: every appended piece holds at least one unit.
TEST(NUVStringSearch, SubStringsDropsPiecesThatDecodeToNothing)
{
    struct Case {
        const char* name;
        NUVString text;
        const char* delimiters;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"NUL inside", NUVString(U({'a', ',', 0, 'b', ',', 'c'})), ",", {"a", "c"}},
        {"NUL last", NUVString(U({'x', ',', 0})), ",", {"x"}},
        {"NUL only", NUVString(U({0})), ",", {}},
        // e-acute is C3 A9; the copyright sign's A9 cuts it after C3.
        {"cut lead", Utf8("\xC3\xA9x"), "\xC2\xA9", {"x"}},
        {"cut lead last", Utf8("x,\xC3\xA9"), ",\xC2\xA9", {"x"}},
        // U+0800 is E0 A0 80; U+0FC1 (E0 BF 81) cuts it after E0, and the
        // rest, A0 80, decodes to a NUL unit first: that piece is left out.
        {"piece decoding to a leading NUL", NUVString(U({0x0800, 'x', ',', 'y'})),
         "\xE0\xBF\x81,", {"y"}},
    };
    for (const Case& c : cases) {
        std::vector<NUVString> pieces;
        EXPECT_TRUE(c.text.SubStrings(Utf8(c.delimiters), pieces)) << c.name;
        std::vector<std::string> got;
        for (const NUVString& piece : pieces) {
            EXPECT_FALSE(piece.empty()) << c.name;
            got.push_back(piece.GetUTF8String());
        }
        EXPECT_EQ(got, c.pieces) << c.name;
    }
}

// The rule as written: after each replacement search again from index 0.
// Answers false when it has not ended after |limit| replacements, or when
// the next replacement would make the text longer than |maxLength|; the
// text is then as those replacements left it.
bool ReplaceFromStart(Units& text, const Units& from, const Units& to, size_t limit,
                      size_t maxLength = SIZE_MAX)
{
    if (from.empty()) return true;
    for (size_t done = 0;; ++done) {
        const size_t position = text.find(from);
        if (position == Units::npos) return true;
        if (done == limit || text.length() - from.length() + to.length() > maxLength) return false;
        text.replace(position, from.length(), to);
    }
}

struct ReplaceCase {
    std::string text;
    std::string from;
    std::string to;
};

std::string Describe(const ReplaceCase& c)
{
    const auto shown = [](const std::string& t) {
        return t.length() <= 40 ? t : t.substr(0, 40) + "...(" + std::to_string(t.length()) + ")";
    };
    return "\"" + shown(c.text) + "\" / \"" + shown(c.from) + "\" -> \"" + shown(c.to) + "\"";
}

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The limits ReplaceAll states for a replacement that does not contain the
// text it replaces, for a text of |length| units on entry.
size_t ReplacementLimit(size_t length)
{
    return 4 * (length + 1) * (length + 1);
}
size_t LengthLimit(size_t length, size_t toLength)
{
    return 4 * (length + 1) * (toLength + 1);
}

// Wherever searching again from the start ends, ReplaceAll gives its result.
TEST(NUVStringSearch, ReplaceAllSearchesAgainFromTheStart)
{
    const ReplaceCase cases[] = {
        // ordinary replacements
        {"hello world", "o", "0"},
        {"abcabc", "abc", "X"},
        {"abc", "x", "y"},
        {"a.b.c", ".", "::"},
        {"path/to/file", "/", "\\"},
        {"xyz", "xyz", "abcdef"},
        {"a<b>&c", "<", "&lt;"},
        {std::string(500, 'x'), "x", std::string(500, 'y')},
        // |to| shorter than |from|
        {"aab", "ab", "b"},
        {"aabb", "ab", ""},
        {"aaaa", "aa", "a"},
        {"abcabc", "abc", ""},
        {"aaaaaaaaab", "ab", "b"},
        // replacements that form new occurrences to the left
        {"aab", "ab", "bba"},
        {"aaab", "ab", "bba"},
        {"aaaaaaab", "ab", "bba"},
        {"aaabbb", "ab", "ba"},
        {"xxaby", "ab", "ba"},
        {"aabcc", "abc", "ab"},
        {"abcabcabc", "bca", "cab"},
        {std::string(9, 'a') + std::string(9, 'b'), "ab", "ba"},
        {Repeat("ab", 40), "ab", "ba"},
        {std::string(500, 'a') + std::string(500, 'b'), "ab", "ba"},  // 250,000 replacements
        // empty inputs
        {"", "a", "b"},
        {"abc", "", "x"},
        {"", "", "x"},
        {"abc", "b", ""},
    };
    for (const ReplaceCase& c : cases) {
        Units expected = Utf8(c.text.c_str());
        ASSERT_TRUE(ReplaceFromStart(expected, Utf8(c.from.c_str()), Utf8(c.to.c_str()), 1000000))
            << Describe(c);
        NUVString s(Utf8(c.text.c_str()));
        NUVString& result = s.ReplaceAll(Utf8(c.from.c_str()), Utf8(c.to.c_str()));
        EXPECT_EQ(&result, &s);
        EXPECT_TRUE(static_cast<const Units&>(s) == expected) << Describe(c);
    }
    NUVString sorted(Utf8((std::string(500, 'a') + std::string(500, 'b')).c_str()));
    sorted.ReplaceAll(Utf8("ab"), Utf8("ba"));
    EXPECT_EQ(sorted.GetUTF8String(), std::string(500, 'b') + std::string(500, 'a'));
}

// Where |to| contains |from|, searching again from the start never ends:
// each search goes on after the text just inserted, so every occurrence of
// the original text is replaced once, from left to right.
TEST(NUVStringSearch, ReplaceAllGoesOnAfterATextThatContainsTheSearchedOne)
{
    struct Case {
        ReplaceCase replace;
        std::string expected;
    };
    const Case cases[] = {
        {{"100% sure", "%", "%%"}, "100%% sure"},
        {{"a%b%%c%", "%", "%%"}, "a%%b%%%%c%%"},
        {{"C:\\dir\\\\file\\", "\\", "\\\\"}, "C:\\\\dir\\\\\\\\file\\\\"},
        {{"say \"hi\" \"\"", "\"", "\\\""}, "say \\\"hi\\\" \\\"\\\""},
        {{"ab", "ab", "ab"}, "ab"},
        {{"xabyab", "ab", "ab"}, "xabyab"},
        {{"a", "a", "aa"}, "aa"},
        {{"aaa", "a", "aa"}, "aaaaaa"},
        {{"a-b-c", "-", "--"}, "a--b--c"},
        {{"aab", "ab", "xaby"}, "axaby"},
        {{"abab", "ab", "aabb"}, "aabbaabb"},
        {{"aaaa", "aa", "aaa"}, "aaaaaa"},
        {{"no match", "%", "%%"}, "no match"},
    };
    for (const Case& c : cases) {
        const ReplaceCase& r = c.replace;
        Units never = Utf8(r.text.c_str());
        if (never.find(Utf8(r.from.c_str())) != Units::npos) {
            ASSERT_FALSE(ReplaceFromStart(never, Utf8(r.from.c_str()), Utf8(r.to.c_str()), 10000))
                << Describe(r);
        }
        NUVString s(Utf8(r.text.c_str()));
        NUVString& result = s.ReplaceAll(Utf8(r.from.c_str()), Utf8(r.to.c_str()));
        EXPECT_EQ(&result, &s);
        EXPECT_EQ(s.GetUTF8String(), c.expected) << Describe(r);
    }
}

// How ReplaceAll has replaced a text that |to| contains, in place: each
// search goes on after the text just inserted. The results must not change.
Units ReplaceGoingOnAfterEachInsert(Units text, const Units& from, const Units& to)
{
    for (size_t at = text.find(from); at != Units::npos; at = text.find(from, at + to.length()))
        text.replace(at, from.length(), to);
    return text;
}

// Occurrences are taken from left to right in the original text: one that
// overlaps an occurrence already replaced stays, and text that an inserted
// copy forms with the units after it is not searched.
TEST(NUVStringSearch, ReplaceAllWithATextContainingTheSearchedOneKeepsItsResults)
{
    struct Case {
        Units text;
        Units from;
        Units to;
        Units expected;
    };
    const Units aa = U({'a', 'a'});
    const Units nul = U({0});
    const Case cases[] = {
        {Utf8("aaa"), aa, Utf8("aaa"), Utf8("aaaa")},
        {Utf8("aaaaa"), aa, Utf8("aaa"), Utf8("aaaaaaa")},
        {Utf8("abb"), Utf8("ab"), Utf8("aba"), Utf8("abab")},
        {Utf8("bab"), Utf8("ab"), Utf8("bab"), Utf8("bbab")},
        {Utf8("ab"), Utf8("abc"), Utf8("abcabc"), Utf8("ab")},
        {Utf8("xx"), Utf8("x"), Utf8("x[x]x"), Utf8("x[x]xx[x]x")},
        {U({'a', 0, 'b', 0}), nul, U({0, 0}), U({'a', 0, 0, 'b', 0, 0})},
        {U({0, 0xD800, 0}), U({0xD800}), U({0xD800, 0xDC00}), U({0, 0xD800, 0xDC00, 0})},
    };
    for (const Case& c : cases) {
        const std::string shown =
            HexUnits(c.text) + " / " + HexUnits(c.from) + " -> " + HexUnits(c.to);
        ASSERT_TRUE(ReplaceGoingOnAfterEachInsert(c.text, c.from, c.to) == c.expected) << shown;
        NUVString s(c.text);
        s.ReplaceAll(c.from, c.to);
        EXPECT_TRUE(static_cast<const Units&>(s) == c.expected) << shown << " gave " << HexUnits(s);
    }

    // Short texts over a small alphabet (the NUL unit among its letters).
    std::mt19937 random(1103);
    const unsigned short letters[] = {'a', 'b', 0};
    const auto draw = [&](size_t maxLength) {
        Units out(std::uniform_int_distribution<size_t>(0, maxLength)(random), 'a');
        for (unsigned short& unit : out) unit = letters[random() % 3];
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        const Units text = draw(12);
        Units from = draw(3);
        if (from.empty()) from = U({'a'});
        Units to = draw(2) + from + draw(3);
        if (round % 4 == 0) to += from;
        const Units expected = ReplaceGoingOnAfterEachInsert(text, from, to);
        NUVString s(text);
        s.ReplaceAll(from, to);
        ASSERT_TRUE(static_cast<const Units&>(s) == expected)
            << HexUnits(text) << " / " << HexUnits(from) << " -> " << HexUnits(to) << " gave "
            << HexUnits(s);
    }
}

// Escaping doubles every percent sign of 1 Mi and 10 Mi units in one pass
// over the text: moving the rest of the text at each occurrence would run
// past the test's time-out at 10 Mi.
TEST(NUVStringSearch, ReplaceAllEscapesMebiUnitTexts)
{
    for (const size_t mebi : {size_t(1), size_t(10)}) {
        SCOPED_TRACE(std::to_string(mebi) + " Mi units");
        NUVString s(Units(mebi << 20, '%'));
        s.ReplaceAll(Utf8("%"), Utf8("%%"));
        EXPECT_EQ(s.length(), (2 * mebi) << 20);
        EXPECT_EQ(s.find_first_not_of(static_cast<unsigned short>('%')), Units::npos);
    }
}

// A long replacement text that contains the searched one grows the text by
// its own length per occurrence, and no more.
TEST(NUVStringSearch, ReplaceAllWithALongTextContainingTheSearchedOneEndsAtItsSize)
{
    const std::string text = Repeat("a-", 250);  // 500 units, 250 occurrences
    const std::string to = std::string(250, 'x') + "a" + std::string(249, 'y');  // 500 units
    NUVString s(Utf8(text.c_str()));
    const auto start = std::chrono::steady_clock::now();
    s.ReplaceAll(Utf8("a"), Utf8(to.c_str()));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(s.length(), 250u * 501u);
    EXPECT_EQ(s.GetUTF8String(), Repeat(to + "-", 250));
    EXPECT_LT(seconds, 5.0);
}

// A rewriting that never ends stops at the stated limits, with the text as
// the replacements made so far left it: 4 x (n + 1)^2 replacements, and no
// replacement that makes the text longer than 4 x (n + 1) x (|to| + 1)
// units, n being the length on entry.
TEST(NUVStringSearch, ReplaceAllStopsARewritingThatNeverEndsAtItsLimits)
{
    const ReplaceCase cases[] = {
        // grows forever: each replacement forms a new "ab" to the left
        {"aab", "ab", "bbaa"},
        {"xaaby", "ab", "bbbbbbbbaa"},
        {std::string(30, 'a') + "b", "ab", "bba"},  // would end, after 2^30 - 1 replacements
    };
    for (const ReplaceCase& c : cases) {
        const Units from = Utf8(c.from.c_str());
        const Units to = Utf8(c.to.c_str());
        const size_t n = c.text.length();
        Units expected = Utf8(c.text.c_str());
        ASSERT_FALSE(
            ReplaceFromStart(expected, from, to, ReplacementLimit(n), LengthLimit(n, to.length())))
            << Describe(c);
        NUVString s(Utf8(c.text.c_str()));
        const auto start = std::chrono::steady_clock::now();
        s.ReplaceAll(from, to);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(s.length(), LengthLimit(n, to.length())) << Describe(c);
        EXPECT_TRUE(static_cast<const Units&>(s) == expected) << Describe(c);
        EXPECT_LT(seconds, 5.0) << Describe(c);
    }
    // "ab" -> "bbaa" on "aab": the length limit is 80 units; each
    // replacement adds two, so 38 are made and 79 units remain, "ab" among
    // them.
    NUVString s(Utf8("aab"));
    s.ReplaceAll(Utf8("ab"), Utf8("bbaa"));
    EXPECT_EQ(s.length(), 79u);
    EXPECT_NE(s.find(Utf8("ab")), Units::npos);
}

TEST(NUVStringSearch, TrimWhiteSpaces)
{
    struct Case {
        const char* text;
        const char* set;
        const char* expected;
    };
    const Case cases[] = {
        {"  a b  ", " ", "a b"},
        {"     ", " ", ""},
        {"", " ", ""},
        {"  a  ", "", "  a  "},
        {"\t x\r\n", " \t\r\n", "x"},
        {"xxaxx", "x", "a"},
        {"\xC3\xA9"
         "a\xC3\xA9",
         "\xC3\xA9", "a"},
    };
    for (const Case& c : cases) {
        NUVString source(Utf8(c.text));
        EXPECT_EQ(source.TrimWhiteSpaces(Utf8(c.set)).GetUTF8String(), c.expected) << c.text;
        EXPECT_EQ(source.GetUTF8String(), c.text);
    }
}

TEST(NUVStringChecks, SpecialCharactersAreThe32AsciiPunctuationCharacters)
{
    int special = 0;
    for (int c = 0x20; c <= 0x7E; ++c) {
        const char text[] = {'a', static_cast<char>(c), '1', '\0'};
        if (Utf8(text).ContainsSpecialCharacters())
            ++special;
        else
            EXPECT_TRUE(isalnum(c) || c == ' ') << "character " << c;
    }
    EXPECT_EQ(special, 32);
    EXPECT_TRUE(Utf8("a_b").ContainsSpecialCharacters());
    EXPECT_TRUE(Utf8("a.b").ContainsSpecialCharacters());
    EXPECT_TRUE(Utf8("a-b").ContainsSpecialCharacters());
    EXPECT_FALSE(Utf8("Letters and 123").ContainsSpecialCharacters());
    EXPECT_FALSE(Utf8("").ContainsSpecialCharacters());
    EXPECT_FALSE(Utf8("\xC3\xA9").ContainsSpecialCharacters());
}

TEST(NUVStringChecks, PermissableFileNames)
{
    EXPECT_FALSE(Utf8("").IsPermissableFileName());
    EXPECT_TRUE(Utf8("file.v1.txt").IsPermissableFileName());
    EXPECT_TRUE(Utf8("a_b-c d").IsPermissableFileName());
    for (const char* refused : {"\\", "/", ":", "?", "%", "*", "<", "\"", ">", "|"}) {
        const std::string name = std::string("ab") + refused + "c";
        EXPECT_FALSE(Utf8(name.c_str()).IsPermissableFileName()) << name;
    }
}

// ---- free operators ------------------------------------------------------------------------

TEST(NUVStringOperators, ComparisonsWithByteAndWideText)
{
    const NUVString s(Utf8("caf\xC3\xA9"));
    EXPECT_TRUE(s == "caf\xC3\xA9");
    EXPECT_TRUE("caf\xC3\xA9" == s);
    EXPECT_TRUE(s == L"caf\u00e9");
    EXPECT_TRUE(L"caf\u00e9" == s);
    EXPECT_FALSE(s == "CAF\xC3\xA9");
    EXPECT_FALSE(s == "caf");
    EXPECT_FALSE(s == L"caf\u00e9s");
    EXPECT_TRUE(NUVString() == static_cast<const char*>(nullptr));
    EXPECT_TRUE(static_cast<const char*>(nullptr) == NUVString());
    EXPECT_FALSE(s == static_cast<const char*>(nullptr));
    EXPECT_TRUE(NUVString() == static_cast<const wchar_t*>(nullptr));
}

TEST(NUVStringOperators, Concatenation)
{
    const NUVString s(Utf8("mid"));
    EXPECT_EQ(("<" + s).GetUTF8String(), "<mid");
    EXPECT_EQ((s + ">").GetUTF8String(), "mid>");
    EXPECT_EQ((L"\u00e9" + s).GetUTF8String(), "\xC3\xA9mid");
    EXPECT_EQ((s + L"\u00e9").GetUTF8String(), "mid\xC3\xA9");
    NUVString t(Utf8("a"));
    NUVString& r = (t += "\xC3\xA9");
    EXPECT_EQ(&r, &t);
    EXPECT_EQ(t.GetUTF8String(), "a\xC3\xA9");
    // NUL units of the string operand survive concatenation.
    EXPECT_EQ((NUVString(U({0x61, 0x00})) + "b").length(), 3u);
    // Two NUVStrings give a NUVString holding both whole.
    const NUVString joined = NUVString(U({0x61, 0x00})) + NUVString(U({0x00, 0x62}));
    EXPECT_EQ(HexUnits(joined), "0061 0000 0000 0062");
    EXPECT_EQ(joined.GetUTF8String(), std::string("a\0\0b", 4));
}

TEST(NUVStringOperators, DeletesThroughItsOwnPointer)
{
    std::unique_ptr<NUVString> owned(new NUVString(Utf8("x")));
    EXPECT_EQ(owned->length(), 1u);
}

}  // namespace
