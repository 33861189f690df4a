// NUVString on any text: UTF-8 decoding and encoding, the C-string copy,
// number reading and appending, search, pieces, replacement and trimming.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nuv_base.h"

namespace {

using Units = std::basic_string<unsigned short>;

// Draws a byte string and three unit strings from the input and puts NUVString through its
// conversions, searches, splitting, trimming, replacing, number formatting and operators. Most
// checks compute the expected result separately with the standard string types and compare it with
// what NUVString gives. NUL units need care throughout: C-string forms and copy construction stop
// at the first one, while assignment and construction from Units keep them. The checks that draw
// further values share one provider, so their order decides which input bytes each of them sees.
NUVString FromUtf8(const std::string& text)
{
    return NUVString(text.c_str(), NUVString::NUV_ENCODING_UTF8);
}

// Well-formed UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool WellFormed(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    // Only the bytes before the first NUL are judged, the same stretch that FromUtf8 passes on.
    const size_t n = std::strlen(text.c_str());
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        size_t len;
        unsigned cp;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            // Reached by a continuation byte in lead position, by C0 and C1, and by F5 and above,
            // which would go past U+10FFFF.
            return false;
        }
        // A sequence cut off by the end of the text is malformed; this also keeps the reads below
        // within the text.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: for E2 82 AC the value goes from 0x2 to 0x82
            // to 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte alone can't rule these out: E0 80 80 gives 0, which is overlong, ED A0 80
        // gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, which is too high.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Units 0x01-0x7F only.
bool Ascii(const Units& units)
{
    for (unsigned short u : units) {
        if (u == 0 || u > 0x7F) return false;
    }
    return true;
}

std::string Narrow(const Units& units)
{
    // Each unit is cut to one byte, so nothing is lost only when Ascii holds for the units.
    return std::string(units.begin(), units.end());
}

Units Widen(const std::string& text)
{
    return Units(text.begin(), text.end());
}

// Units from a small alphabet, so that searches and delimiters meet often;
// now and then any unit.
Units ConsumeUnits(FuzzedDataProvider& in, size_t maxLength)
{
    // D83D followed by DE00 is the surrogate pair for U+1F600, four bytes in UTF-8; drawn apart
    // they are lone surrogates. 00E9 takes two bytes.
    static const unsigned short kAlphabet[] = {'a', 'b', ' ', ',', '/', 0x00E9, 0xD83D, 0xDE00};
    Units units;
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, maxLength);
    // Stops when the input runs out, since the provider would then give zeros and pad the string
    // with 'a'.
    for (size_t i = 0; i < length && in.remaining_bytes() > 0; ++i) {
        const uint8_t pick = in.ConsumeIntegral<uint8_t>();
        // The 240 values below 0xF0 spread evenly over the eight letters; the other 16 take a raw
        // unit, which may be NUL.
        if (pick < 0xF0)
            units.push_back(kAlphabet[pick % (sizeof(kAlphabet) / sizeof(kAlphabet[0]))]);
        else
            units.push_back(in.ConsumeIntegral<uint16_t>());
    }
    return units;
}

void CheckConversions(const std::string& bytes, const Units& units)
{
    // Decoding reads nothing past the NUL, and well-formed text comes back
    // byte for byte.
    NUVString decoded = FromUtf8(bytes);
    const std::string text(bytes.c_str());
    if (WellFormed(bytes)) FUZZ_CHECK(decoded.GetUTF8String() == text);
    NUVString widened(bytes.c_str(), NUVString::NUV_ENCODING_BYTES);
    // In this encoding each byte becomes one unit, whether or not the text is valid UTF-8.
    FUZZ_CHECK(widened.length() == text.size());
    FUZZ_CHECK(NUVString(bytes.c_str(), static_cast<NUVString::NUVCharEncodingType>(2)).empty());
    FUZZ_CHECK(text.c_str() == decoded);

    // Any units without NUL survive the way out and back.
    const NUVString value(units);
    const std::string utf8 = value.GetUTF8String();
    // This holds for lone surrogates too, so the encoder must write them in a form that the
    // decoder turns back into the same unit. Text with a NUL is left out because FromUtf8 would
    // stop there.
    if (units.find(static_cast<unsigned short>(0)) == Units::npos)
        FUZZ_CHECK(static_cast<const Units&>(FromUtf8(utf8)) == units);

    const std::wstring wide = value.GetWstring();
    // One wide character per unit: a surrogate pair stays two characters even where wchar_t could
    // hold the whole code point.
    FUZZ_CHECK(wide.size() == units.size());
    if (units.find(static_cast<unsigned short>(0)) == Units::npos)
        FUZZ_CHECK(static_cast<const Units&>(NUVString(wide.c_str())) == units);

    // Copy construction stops at the first NUL unit; assignment keeps all.
    const NUVString copy(value);
    // Without a NUL, find gives npos and substr returns the whole string.
    FUZZ_CHECK(static_cast<const Units&>(copy) ==
               units.substr(0, units.find(static_cast<unsigned short>(0))));
    NUVString assigned;
    assigned = value;
    FUZZ_CHECK(static_cast<const Units&>(assigned) == units);
}

void CheckCString(FuzzedDataProvider& in, NUVString& value)
{
    const std::string utf8 = value.GetUTF8String();
    // The range reaches both sides of the limit: for three bytes of UTF-8, capacities 0 to 3 must
    // be refused, while 4 fits exactly with the NUL and 5 leaves a byte over.
    const unsigned long capacity = in.ConsumeIntegralInRange<unsigned long>(0, utf8.size() + 2);
    // Exactly |capacity| bytes, so a write past them is caught.
    std::unique_ptr<char[]> buffer(new char[capacity == 0 ? 1 : capacity]);
    // Goes in as the capacity and comes out as the length without the NUL; a refused call must
    // leave it as it was.
    unsigned long size = capacity;
    const int rc = value.GetCString(capacity == 0 ? nullptr : buffer.get(), size);
    if (capacity < utf8.size() + 1) {
        FUZZ_CHECK(rc == 1);
        FUZZ_CHECK(size == capacity);
    } else {
        FUZZ_CHECK(rc == 0);
        FUZZ_CHECK(size == utf8.size());
        FUZZ_CHECK(std::memcmp(buffer.get(), utf8.data(), utf8.size()) == 0);
        FUZZ_CHECK(buffer[utf8.size()] == '\0');
    }
}

void CheckSearch(FuzzedDataProvider& in, const NUVString& value, const NUVString& set)
{
    // A start past the end is allowed and must simply find nothing.
    const unsigned int start = in.ConsumeIntegralInRange<unsigned int>(0, value.size() + 2);
    bool expected = false;
    for (size_t i = start; i < value.size(); ++i) {
        if (set.find(value[i]) != Units::npos) expected = true;
    }
    FUZZ_CHECK(value.ContainsAny(set, start) == expected);

    bool special = false;
    bool refused = false;
    for (unsigned short u : value) {
        // strchr converts its argument to char, so without the range test the unit 0x0121 would
        // count as '!'. It also finds the terminator, which is why NUL is excluded.
        if (u < 0x80 && std::strchr("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", u) && u != 0)
            special = true;
        if (u < 0x80 && std::strchr("\\/:?%*<\"|>", u) && u != 0) refused = true;
    }
    FUZZ_CHECK(value.ContainsSpecialCharacters() == special);
    FUZZ_CHECK(value.IsPermissableFileName() == (!value.empty() && !refused));

    const unsigned long position = in.ConsumeIntegralInRange<unsigned long>(0, value.size() + 2);
    const unsigned long count =
        in.ConsumeBool() ? NUVString::GetNPos() : in.ConsumeIntegralInRange<unsigned long>(0, 8);
    // An empty string gives an empty result at any position, where the standard substr would throw
    // for a position above 0.
    if (value.empty()) {
        FUZZ_CHECK(value.SubString(position, count).empty());
    } else if (position > value.size()) {
        // Only a position beyond the size throws; one equal to the size is valid and gives an
        // empty string.
        bool thrown = false;
        try {
            value.SubString(position, count);
        } catch (const std::out_of_range&) {
            thrown = true;
        }
        FUZZ_CHECK(thrown);
    } else {
        FUZZ_CHECK(static_cast<const Units&>(value.SubString(position, count)) ==
                   value.substr(position, count));
    }
}

void CheckPieces(const NUVString& value, const NUVString& delimiters)
{
    // The vector starts with one entry to show that SubStrings appends to it and leaves earlier
    // contents alone.
    std::vector<NUVString> pieces(1, FromUtf8("kept"));
    const bool split = value.SubStrings(delimiters, pieces);
    FUZZ_CHECK(split == !delimiters.empty());
    FUZZ_CHECK(!pieces.empty() && pieces[0] == "kept");
    if (!split) {
        FUZZ_CHECK(pieces.size() == 1);
        return;
    }
    // The pieces between delimiter bytes of the UTF-8 form, each decoded,
    // those that decode to nothing left out.
    std::vector<Units> expected;
    const std::string text = value.GetUTF8String();
    // The cut is made at bytes, not at characters: the delimiter 00E9 is C3 A9 in UTF-8, and
    // either byte alone splits the text, even inside another character.
    const std::string cut = delimiters.GetUTF8String();
    size_t p = 0;
    while (p < text.size()) {
        size_t k = text.find_first_of(cut, p);
        if (k == std::string::npos) k = text.size();
        // Neighbouring delimiters give no empty piece: for "a,,b" cut at ",", p goes 0, 2, 3 and
        // only "a" and "b" are kept.
        if (k > p) {
            const NUVString decoded = FromUtf8(text.substr(p, k - p));
            if (!decoded.empty()) expected.push_back(decoded);
        }
        p = k + 1;
    }
    size_t next = 1;
    for (const Units& want : expected) {
        // A piece that decodes to a leading NUL unit (an overlong form such
        // as C0 80 decodes to one) would be stored empty: it is left out.
        if (want[0] == 0) {
            continue;
        }
        FUZZ_CHECK(next < pieces.size());
        // A piece with a NUL further in is expected only up to that NUL, in line with how copy
        // construction cuts a string.
        FUZZ_CHECK(static_cast<const Units&>(pieces[next]) ==
                   want.substr(0, want.find(static_cast<unsigned short>(0))));
        ++next;
    }
    // Nothing may be left over either: each stored piece has to match an expected one.
    FUZZ_CHECK(next == pieces.size());
}

void CheckTrim(const NUVString& value, const NUVString& set)
{
    // The cast picks the constructor that takes Units, which keeps NUL units; a plain copy would
    // stop at the first one and change the input under test.
    NUVString source(static_cast<const Units&>(value));
    const NUVString trimmed = source.TrimWhiteSpaces(set);
    FUZZ_CHECK(static_cast<const Units&>(source) == static_cast<const Units&>(value));
    // Outside ASCII the call is only required to return and to leave its source unchanged; Narrow
    // and Widen could not carry such units faithfully.
    if (!Ascii(value) || !Ascii(set)) return;
    const std::string text = Narrow(value);
    const std::string drop = Narrow(set);
    const size_t first = text.find_first_not_of(drop);
    // For " a b " trimmed of blanks, first is 1 and the last kept position is 3, so three
    // characters remain. When all of the text is dropped, both searches give npos, hence the
    // separate case.
    const std::string expected = first == std::string::npos
                                     ? std::string()
                                     : text.substr(first, text.find_last_not_of(drop) - first + 1);
    FUZZ_CHECK(static_cast<const Units&>(trimmed) == Widen(expected));
}

void CheckReplace(const NUVString& value, const NUVString& from, const NUVString& to)
{
    NUVString replaced(static_cast<const Units&>(value));
    NUVString& result = replaced.ReplaceAll(from, to);
    FUZZ_CHECK(&result == &replaced);
    if (from.empty()) {
        FUZZ_CHECK(static_cast<const Units&>(replaced) == static_cast<const Units&>(value));
        return;
    }
    Units expected(value);
    if (to.find(from) != Units::npos) {
        // The replacement holds the searched text: each occurrence of the
        // original text is replaced once, from left to right.
        for (size_t at = expected.find(from); at != Units::npos;
             at = expected.find(from, at + to.size()))
            expected.replace(at, from.size(), to);
        FUZZ_CHECK(static_cast<const Units&>(replaced) == expected);
        return;
    }
    // Otherwise: search again from the start after every replacement, for
    // at most 4 x (n + 1)^2 replacements, and none that makes the text
    // longer than 4 x (n + 1) x (|to| + 1) units. The results agree
    // wherever that ends (or stops) within the oracle's own budget.
    const size_t entry = value.size() + 1;
    const size_t maxReplacements = 4 * entry * entry;
    const size_t maxLength = 4 * entry * (to.size() + 1);
    constexpr size_t kBudget = 20000;
    size_t replacements = 0;
    size_t at = expected.find(from);
    for (; at != Units::npos && replacements < kBudget; at = expected.find(from)) {
        if (replacements == maxReplacements ||
            expected.size() - from.size() + to.size() > maxLength)
            break;
        expected.replace(at, from.size(), to);
        ++replacements;
    }
    if (replacements < kBudget) FUZZ_CHECK(static_cast<const Units&>(replaced) == expected);
    FUZZ_CHECK(replaced.size() <= maxLength);
    // A shorter replacement shortens the text each time and always ends.
    if (to.size() < from.size()) FUZZ_CHECK(at == Units::npos);
}

std::string Formatted(const char* format, long long value)
{
    // Large enough for a field of 600 and the short literal text around it, so the reference text
    // is never cut.
    char buffer[4096];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

void CheckNumbers(FuzzedDataProvider& in, NUVString& value)
{
    NUVString number(static_cast<const Units&>(value));
    // The values are not compared; the calls must cope with any text, and an exception would end
    // the run because none is caught here.
    number.GetIntValue(std::hex);
    number.GetIntValue(std::dec);
    number.GetIntValue(std::oct);
    number.GetDoubleValue();

    const int small = in.ConsumeIntegral<int>();
    const long long large = in.ConsumeIntegral<long long>();
    NUVString out;
    FUZZ_CHECK(out.AppendNumber(small) == 0);
    FUZZ_CHECK(out.AppendUNumber(static_cast<unsigned int>(small)) == 0);
    FUZZ_CHECK(out.AppendNumber(large) == 0);
    FUZZ_CHECK(out.AppendUNumber(static_cast<unsigned long long>(large)) == 0);
    // All four calls append to one string, so this checks their order too: for a small value of -1
    // it starts with "-1" followed by "4294967295".
    FUZZ_CHECK(out.GetUTF8String() ==
               std::to_string(small) + std::to_string(static_cast<unsigned int>(small)) +
                   std::to_string(large) + std::to_string(static_cast<unsigned long long>(large)));

    // A format holds one conversion of the value's width; its field may be
    // wider than the formatting buffer.
    static const char* const kIntConversions[] = {"d", "x", "X", "o", "u", "i"};
    static const char* const kFlags[] = {"", "-", "0", "+", " ", "#"};
    const char* conversion = kIntConversions[in.ConsumeIntegralInRange<size_t>(0, 5)];
    const char* flag = kFlags[in.ConsumeIntegralInRange<size_t>(0, 5)];
    const unsigned width = in.ConsumeIntegralInRange<unsigned>(0, 600);
    // Literal text around the conversion: letters, blanks and "%%".
    std::string format;
    for (char c : in.ConsumeRandomLengthString(16)) {
        const unsigned char u = static_cast<unsigned char>(c);
        // A lone percent sign would start a second conversion with no argument to match, so raw
        // bytes are mapped first: 96 becomes "%%", 97 a blank and 98 the letter 'u'.
        format += u % 8 == 0 ? std::string("%%") : u % 8 == 1 ? " " : std::string(1, 'a' + u % 26);
    }
    // A width of 0 is read by printf as the zero flag, so the format is still valid.
    format += std::string("%") + flag + std::to_string(width);

    NUVString narrow;
    narrow.AppendNumber(small, FromUtf8(format + conversion));
    NUVString wide;
    // The "ll" must go with the long long argument; without it the conversion would read an int.
    wide.AppendNumber(large, FromUtf8(format + "ll" + conversion));
    {
        char intBuffer[4096];
        std::snprintf(intBuffer, sizeof(intBuffer), (format + conversion).c_str(), small);
        const std::string expected(intBuffer);
        // The buffer may cut the text; what is kept is a prefix.
        const std::string got = narrow.GetUTF8String();
        // The length is tested first because a longer result could not be a prefix. An empty
        // result passes as well.
        FUZZ_CHECK(got.size() <= expected.size() && expected.compare(0, got.size(), got) == 0);
        const std::string wideExpected = Formatted((format + "ll" + conversion).c_str(), large);
        const std::string wideGot = wide.GetUTF8String();
        FUZZ_CHECK(wideGot.size() <= wideExpected.size() &&
                   wideExpected.compare(0, wideGot.size(), wideGot) == 0);
    }
}

void CheckOperators(const std::string& bytes, const NUVString& left, const NUVString& right)
{
    const NUVString joined = left + right;
    // The sizes must add up even with NUL units inside, so neither operand may be cut at one.
    FUZZ_CHECK(joined.size() == left.size() + right.size());
    NUVString appended(static_cast<const Units&>(left));
    appended += bytes.c_str();
    FUZZ_CHECK(static_cast<const Units&>(appended) ==
               static_cast<const Units&>(left) + static_cast<const Units&>(FromUtf8(bytes)));
    const NUVString before = bytes.c_str() + right;
    FUZZ_CHECK(before.size() == FromUtf8(bytes).size() + right.size());
    const NUVString after = right + bytes.c_str();
    FUZZ_CHECK(after.size() == before.size());
    FUZZ_CHECK(bytes.c_str() == FromUtf8(bytes));
    FUZZ_CHECK(FromUtf8(bytes) == bytes.c_str());
    const std::wstring wide = right.GetWstring();
    // A wide C string ends at the first NUL, so these comparisons would fail for a text that holds
    // one.
    if (right.find(static_cast<unsigned short>(0)) == Units::npos) {
        FUZZ_CHECK(wide.c_str() == right);
        FUZZ_CHECK((wide.c_str() + left).size() == right.size() + left.size());
        FUZZ_CHECK((left + wide.c_str()).size() == right.size() + left.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string bytes = in.ConsumeRandomLengthString(512);
    Units units = ConsumeUnits(in, 128);
    // Short strings over the same small alphabet, so that they often occur inside the longer value
    // as delimiters, trim sets or search texts.
    const Units second = ConsumeUnits(in, 8);
    const Units third = ConsumeUnits(in, 8);

    CheckConversions(bytes, units);
    NUVString value(units);
    const NUVString other(second);
    const NUVString more(third);
    CheckCString(in, value);
    CheckSearch(in, value, other);
    CheckPieces(value, other);
    // The raw bytes go through splitting and trimming as well, which brings in what the decoder
    // makes of malformed UTF-8.
    CheckPieces(FromUtf8(bytes), other);
    CheckTrim(value, other);
    CheckTrim(FromUtf8(bytes), other);
    CheckReplace(value, other, more);
    CheckNumbers(in, value);
    CheckOperators(bytes, value, other);
    return 0;
}
