// NUVString: UTF-16 code units with UTF-8 conversions, search, splitting and
// number appending.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "nuv_base.h"

namespace {

using Units = std::basic_string<unsigned short>;

// Size of the buffer numbers are formatted into; longer text is cut.
constexpr size_t kNumberBufferSize = 256;

// a x b, or the largest size_t where that does not fit.
size_t saturatingProduct(size_t a, size_t b)
{
    return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}

// |text| with each occurrence of |from| replaced by |to|, taken from left to
// right, each search going on after the occurrence just replaced. The result
// is built in one pass: replacing in place would move the rest of the text
// once per occurrence.
Units replacedLeftToRight(const Units& text, const Units& from, const Units& to)
{
    Units result;
    result.reserve(text.length());
    size_t done = 0;
    for (size_t position = text.find(from, 0); position != Units::npos;
         position = text.find(from, done)) {
        result.append(text, done, position - done).append(to);
        done = position + from.length();
    }
    result.append(text, done, Units::npos);
    return result;
}

const char kSpecialCharacters[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
const char kFileNameCharacters[] = "\\/:?%*<\"|>";

// Decodes the |n| bytes at |bytes| as UTF-8. Continuation bytes are taken
// as they are (only their low six bits count). Decoding ends, keeping what
// was decoded so far, at a lead byte 0xF8-0xFF and at a sequence that would
// reach past the last byte; nothing beyond |n| is read.
Units decodeUtf8(const unsigned char* bytes, size_t n)
{
    Units out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const uint32_t b0 = bytes[i];
        if (b0 <= 0x7F) {
            out.push_back(static_cast<unsigned short>(b0));
            i += 1;
        } else if (b0 <= 0xDF) {
            if (i + 1 >= n) break;
            const uint32_t b1 = bytes[i + 1];
            out.push_back(static_cast<unsigned short>(((b0 & 0x1F) << 6) | (b1 & 0x3F)));
            i += 2;
        } else if (b0 <= 0xEF) {
            if (i + 2 >= n) break;
            const uint32_t b1 = bytes[i + 1];
            const uint32_t b2 = bytes[i + 2];
            out.push_back(static_cast<unsigned short>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) |
                                                      (b2 & 0x3F)));
            i += 3;
        } else if (b0 <= 0xF7) {
            if (i + 3 >= n) break;
            const uint32_t b1 = bytes[i + 1];
            const uint32_t b2 = bytes[i + 2];
            const uint32_t b3 = bytes[i + 3];
            const uint32_t plane = ((b0 & 0x07) << 2) | ((b1 & 0x3F) >> 4);
            // plane 0 (an overlong form) wraps below zero; only the low 16
            // bits of each unit are kept.
            const uint32_t high =
                0xD800u | ((plane - 1u) << 6) | ((b1 & 0x0F) << 2) | ((b2 & 0x3F) >> 4);
            const uint32_t low = 0xDC00u | ((b2 & 0x0F) << 6) | (b3 & 0x3F);
            out.push_back(static_cast<unsigned short>(high & 0xFFFF));
            out.push_back(static_cast<unsigned short>(low & 0xFFFF));
            i += 4;
        } else {
            break;
        }
    }
    return out;
}

// Decodes a NUL-terminated byte text as UTF-8.
Units decodeUtf8(const char* text)
{
    return decodeUtf8(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// Decodes |count| bytes of |bytes| from |first| on the way the byte
// constructor reads a text: up to the first NUL byte.
NUVString decodeRange(const std::string& bytes, size_t first, size_t count)
{
    const std::string piece = bytes.substr(first, count);
    return NUVString(piece.c_str(), NUVString::NUV_ENCODING_UTF8);
}

std::string formatNumber(const std::string& format, int value)
{
    char buffer[kNumberBufferSize];
    int written = std::snprintf(buffer, sizeof(buffer), format.c_str(), value);
    if (written < 0) buffer[0] = '\0';
    return buffer;
}

std::string formatNumber(const std::string& format, long long value)
{
    char buffer[kNumberBufferSize];
    int written = std::snprintf(buffer, sizeof(buffer), format.c_str(), value);
    if (written < 0) buffer[0] = '\0';
    return buffer;
}

std::string formatNumber(const std::string& format, unsigned long long value)
{
    char buffer[kNumberBufferSize];
    int written = std::snprintf(buffer, sizeof(buffer), format.c_str(), value);
    if (written < 0) buffer[0] = '\0';
    return buffer;
}

}  // namespace

// ---- construction ---------------------------------------------------------

NUVString::NUVString() {}

NUVString::NUVString(const char* text, NUVCharEncodingType encoding)
{
    if (text == nullptr) return;
    if (encoding == NUV_ENCODING_BYTES) {
        const size_t n = std::strlen(text);
        reserve(n);
        for (size_t i = 0; i < n; ++i) push_back(static_cast<unsigned char>(text[i]));
    } else if (encoding == NUV_ENCODING_UTF8) {
        Units::operator=(decodeUtf8(text));
    }
}

NUVString::NUVString(const wchar_t* text)
{
    if (text == nullptr) return;
    for (const wchar_t* p = text; *p != 0; ++p)
        push_back(static_cast<unsigned short>(static_cast<uint32_t>(*p) & 0xFFFF));
}

NUVString::NUVString(const std::basic_string<unsigned short>& units) : Units(units) {}

NUVString::NUVString(const NUVString& other)
    : Units(other, 0, other.find(static_cast<unsigned short>(0)))
{
}

NUVString& NUVString::operator=(const NUVString& other)
{
    if (this != &other) Units::assign(other);
    return *this;
}

NUVString::~NUVString() {}

// ---- conversions ------------------------------------------------------------

std::string NUVString::GetUTF8String() const
{
    std::string out;
    out.reserve(2 * length());
    const size_t n = length();
    size_t i = 0;
    while (i < n) {
        const uint32_t u = (*this)[i];
        if (u <= 0x7F) {
            out.push_back(static_cast<char>(u));
            i += 1;
        } else if (u <= 0x7FF) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            i += 1;
        } else if ((u & 0xFC00) == 0xD800 && i + 1 < n && (((*this)[i + 1] & 0xFC00) == 0xDC00)) {
            const uint32_t v = (*this)[i + 1];
            const uint32_t plane = ((u >> 6) & 0x0F) + 1;
            out.push_back(static_cast<char>(0xF0 | (plane >> 2)));
            out.push_back(static_cast<char>(0x80 | ((plane & 3) << 4) | ((u >> 2) & 0x0F)));
            out.push_back(static_cast<char>(0x80 | ((u & 3) << 4) | ((v >> 6) & 0x0F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
            i += 2;
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            i += 1;
        }
    }
    out.shrink_to_fit();
    return out;
}

std::wstring NUVString::GetWstring() const
{
    std::wstring out;
    out.reserve(length());
    for (unsigned short unit : *this) out.push_back(static_cast<wchar_t>(unit));
    return out;
}

int NUVString::GetCString(char* buffer, unsigned long& size)
{
    if (buffer == nullptr || size == 0) return 1;
    const std::string utf8 = GetUTF8String();
    if (utf8.size() + 1 > size) return 1;
    std::memcpy(buffer, utf8.data(), utf8.size());
    buffer[utf8.size()] = '\0';
    size = utf8.size();
    return 0;
}

unsigned int NUVString::GetIntValue(std::ios_base& (*manipulator)(std::ios_base&)) const
{
    std::wistringstream in(GetWstring());
    if (manipulator != nullptr) in >> manipulator;
    unsigned int value = 0;
    in >> value;
    return value;
}

double NUVString::GetDoubleValue() const
{
    std::wistringstream in(GetWstring());
    double value = 0.0;
    in >> value;
    return value;
}

// ---- search, pieces and checks ----------------------------------------------

NUVString::size_type NUVString::GetNPos()
{
    return npos;
}

bool NUVString::ContainsAny(const NUVString& set, unsigned int start) const
{
    if (set.empty()) return false;
    for (size_t i = start; i < length(); ++i) {
        if (set.find((*this)[i]) != npos) return true;
    }
    return false;
}

NUVString NUVString::SubString(unsigned long position, unsigned long count) const
{
    if (empty()) return NUVString();
    if (position > length()) throw std::out_of_range("basic_string::substr");
    return NUVString(substr(position, count));
}

bool NUVString::SubStrings(const NUVString& delimiters, std::vector<NUVString>& pieces) const
{
    if (delimiters.empty()) return false;
    const std::string text = GetUTF8String();
    const std::string delimiterBytes = delimiters.GetUTF8String();
    // Only pieces that decode to something are appended. The list holds
    // copies, and a copy keeps the units before the first NUL unit only, so a
    // piece that decodes to a leading NUL (or to nothing, being only the lead
    // of a sequence that a delimiter byte cut) would be stored empty.
    auto appendPiece = [&pieces](const NUVString& piece) {
        if (!piece.empty() && piece[0] != 0) pieces.push_back(piece);
    };
    size_t p = 0;
    for (;;) {
        const size_t k = text.find_first_of(delimiterBytes, p);
        if (k == std::string::npos) {
            if (p < text.size()) appendPiece(decodeRange(text, p, std::string::npos));
            return true;
        }
        if (k > p) appendPiece(decodeRange(text, p, k - p));
        p = k + 1;
    }
}

NUVString& NUVString::ReplaceAll(const NUVString& from, const NUVString& to)
{
    if (from.empty()) return *this;
    const size_t fromLength = from.length();

    if (to.find(from) != npos) {
        // Searching again at the replaced place would find |from| inside
        // the inserted text forever: go on after it instead, so each
        // occurrence in the original text is replaced once.
        Units result = replacedLeftToRight(*this, from, to);
        swap(result);
        return *this;
    }

    // The search starts again at index 0 after each replacement. The
    // previous search found no occurrence before |position|, and an
    // occurrence that ends before |position| would lie wholly in the
    // unchanged text in front of it; so starting fromLength - 1 units
    // before the replaced place finds the same occurrence.
    const size_t entry = length() + 1;
    const size_t maxReplacements = saturatingProduct(saturatingProduct(4, entry), entry);
    const size_t maxLength = saturatingProduct(saturatingProduct(4, entry), to.length() + 1);
    size_t replacements = 0;
    for (size_t position = find(from, 0); position != npos;) {
        if (replacements == maxReplacements || length() - fromLength + to.length() > maxLength)
            break;
        replace(position, fromLength, to);
        ++replacements;
        position = find(from, position + 1 >= fromLength ? position + 1 - fromLength : 0);
    }
    return *this;
}

NUVString NUVString::TrimWhiteSpaces(const NUVString& set)
{
    const std::string text = GetUTF8String();
    const std::string trimBytes = set.GetUTF8String();
    const size_t first = text.find_first_not_of(trimBytes);
    if (first == std::string::npos) return NUVString();
    const size_t last = text.find_last_not_of(trimBytes);
    return decodeRange(text, first, last - first + 1);
}

bool NUVString::ContainsSpecialCharacters() const
{
    static const NUVString special(kSpecialCharacters, NUV_ENCODING_UTF8);
    return ContainsAny(special, 0);
}

bool NUVString::IsPermissableFileName() const
{
    static const NUVString refused(kFileNameCharacters, NUV_ENCODING_UTF8);
    if (empty()) return false;
    return !ContainsAny(refused, 0);
}

// ---- number appending -------------------------------------------------------

int NUVString::AppendNumber(int value, const NUVString& format)
{
    append(decodeUtf8(formatNumber(format.GetUTF8String(), value).c_str()));
    return 0;
}

int NUVString::AppendNumber(int value)
{
    append(decodeUtf8(formatNumber("%d", value).c_str()));
    return 0;
}

int NUVString::AppendUNumber(unsigned int value)
{
    append(decodeUtf8(formatNumber("%llu", static_cast<unsigned long long>(value)).c_str()));
    return 0;
}

int NUVString::AppendNumber(long long value, const NUVString& format)
{
    append(decodeUtf8(formatNumber(format.GetUTF8String(), value).c_str()));
    return 0;
}

int NUVString::AppendNumber(long long value)
{
    append(decodeUtf8(formatNumber("%lld", value).c_str()));
    return 0;
}

int NUVString::AppendUNumber(unsigned long long value)
{
    append(decodeUtf8(formatNumber("%llu", value).c_str()));
    return 0;
}

// ---- free operators -------------------------------------------------------------

bool operator==(const wchar_t* text, const NUVString& s)
{
    const NUVString other(text);
    return static_cast<const Units&>(other) == static_cast<const Units&>(s);
}

bool operator==(const NUVString& s, const wchar_t* text)
{
    return text == s;
}

bool operator==(const char* text, const NUVString& s)
{
    const NUVString other(text, NUVString::NUV_ENCODING_UTF8);
    return static_cast<const Units&>(other) == static_cast<const Units&>(s);
}

bool operator==(const NUVString& s, const char* text)
{
    return text == s;
}

NUVString& operator+=(NUVString& s, const char* text)
{
    s.append(NUVString(text, NUVString::NUV_ENCODING_UTF8));
    return s;
}

NUVString operator+(const wchar_t* text, const NUVString& s)
{
    NUVString result(text);
    result.append(s);
    return NUVString(static_cast<const Units&>(result));
}

NUVString operator+(const char* text, const NUVString& s)
{
    NUVString result(text, NUVString::NUV_ENCODING_UTF8);
    result.append(s);
    return NUVString(static_cast<const Units&>(result));
}

NUVString operator+(const NUVString& s, const wchar_t* text)
{
    Units result(s);
    result.append(NUVString(text));
    return NUVString(result);
}

NUVString operator+(const NUVString& s, const char* text)
{
    Units result(s);
    result.append(NUVString(text, NUVString::NUV_ENCODING_UTF8));
    return NUVString(result);
}

NUVString operator+(const NUVString& left, const NUVString& right)
{
    Units result(left);
    result.append(right);
    return NUVString(result);
}
