// Debug-log front end and the JSON, header and text helpers shared by the
// Redfish library.
#include <cjson/cJSON.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "zep_platform.h"
#include "zep_redfish.h"

// Formats debug messages for the logger singleton and turns JSON members, raw header text and
// decimal text into plain strings. Both log overloads share one formatter; the JSON reader relies
// on the quote stripper, and the header parser on the blank stripper. The helpers keep no state
// between calls.
const char* EMPTY_JSON_STR = "null";

namespace API_ZEP_REDFISH {

namespace {

void writeDebugLine(const char* file, unsigned int line, const char* format, va_list args)
{
    CLogger* logger = CLogger::GetInstance();
    char message[256] = {0};
    // The size counts the terminating NUL, so a longer message is cut to 254 characters.
    vsnprintf(message, 255, format, args);
    logger->log(file, line, std::string(message));
}

}  // namespace

void dbgLog(char* file, uint32_t line, char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeDebugLine(file, line, format, args);
    va_end(args);
}

void dbgLog(const char* file, uint32_t line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeDebugLine(file, line, format, args);
    va_end(args);
}

std::string stripJSONStringEndQuotes(const char* text)
{
    std::string value(text);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

std::string extractJSONStrValue(cJSON* object, const char* name)
{
    cJSON* member = cJSON_GetObjectItem(object, name);
    if (member == nullptr) return std::string();
    char* printed = cJSON_Print(member);
    if (printed == nullptr) return std::string();
    std::string value;
    // JSON null prints bare and yields an empty string, while the string "null" prints with its
    // quotes and yields null. Escapes such as \" stay as printed.
    if (std::string(printed) != EMPTY_JSON_STR) value = stripJSONStringEndQuotes(printed);
    cJSON_free(printed);
    return value;
}

std::string stripWhitespace(std::string text)
{
    std::string stripped;
    stripped.reserve(text.size());
    for (char c : text) {
        // Blanks inside the text go too: "a b" becomes "ab". Tabs stay.
        if (c != ' ' && c != '\r' && c != '\n') stripped += c;
    }
    return stripped;
}

void parseHttpHeader(const std::string& raw, std::map<std::string, std::string>* headers)
{
    std::map<std::string, std::string> parsed;
    std::istringstream lines(raw);
    std::string line;
    while (std::getline(lines, line)) {
        std::string::size_type colon = line.find(':');
        // Skips status lines and the blank separator.
        if (line.empty() || colon == std::string::npos) continue;
        // Splitting at the first colon keeps later ones in the value; emplace keeps the first of
        // repeated names.
        parsed.emplace(stripWhitespace(line.substr(0, colon)),
                       stripWhitespace(line.substr(colon + 1)));
    }
    if (headers != nullptr) headers->swap(parsed);
}

std::string convertDecToHexa(std::string text)
{
    std::istringstream in(text);
    uint32_t value = 0;
    // Unparsable or overflowing text counts as 0.
    if (!(in >> value)) value = 0;
    // Seven characters hold six hex digits and the NUL; wider values would
    // not fit, so they are written in a buffer that holds any 32-bit value.
    char digits[16] = {0};
    // Four digits are a minimum: "255" gives "00ff", "70000" gives "11170".
    snprintf(digits, sizeof(digits), "%04x", value);
    return std::string(digits);
}

}  // namespace API_ZEP_REDFISH
