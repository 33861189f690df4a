// JSON, header and text helpers of the Redfish library.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>

#include "zep_redfish.h"

using namespace API_ZEP_REDFISH;

namespace {
// cJSON_Delete frees the whole tree, so one owner of the root is enough. Members looked up in the
// tree must not be freed separately.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;
}  // namespace

// Member names are matched without regard to case. A value is the text cJSON prints for it, less
// the enclosing quotes, so the quote inside a"b keeps its backslash. A JSON null, a missing member
// and an empty string all give an empty result and cannot be told apart.
TEST(JsonValue, ReadsMembersAsPrintedText)
{
    JsonPtr json(cJSON_Parse(R"({"Name":"BIOS","Count":5,"Ratio":2.5,"On":true,"Off":false,
        "Nothing":null,"Quote":"a\"b","Empty":"","Obj":{"k":1},"Id":12345678})"));
    ASSERT_TRUE(json);
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"name", "BIOS"},     {"NAME", "BIOS"},     {"Count", "5"},       {"Ratio", "2.5"},
        {"on", "true"},       {"Off", "false"},     {"Nothing", ""},      {"Missing", ""},
        {"Quote", "a\\\"b"},  {"Empty", ""},        {"Id", "12345678"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractJSONStrValue(json.get(), c.name), c.expected) << c.name;
    const std::string object = extractJSONStrValue(json.get(), "Obj");
    EXPECT_EQ(object.front(), '{');
    // The tab after the colon comes from cJSON's formatted printing, so nested objects are
    // returned in that form and not compact.
    EXPECT_NE(object.find("\"k\":\t1"), std::string::npos) << object;
}

// Quotes are removed as a pair, and only when the text both starts and ends with one. A single
// quote character cannot be both, so it stays.
TEST(JsonValue, StripsOnlyEnclosingQuotes)
{
    EXPECT_EQ(stripJSONStringEndQuotes("\""), "\"");
    EXPECT_EQ(stripJSONStringEndQuotes("\"\""), "");
    EXPECT_EQ(stripJSONStringEndQuotes("\"abc"), "\"abc");
    EXPECT_EQ(stripJSONStringEndQuotes("abc\""), "abc\"");
    EXPECT_EQ(stripJSONStringEndQuotes("\"a\"b\""), "a\"b");
    EXPECT_EQ(std::string(EMPTY_JSON_STR), "null");
}

// Each line is split at its first colon, so the URL keeps its later ones, and status lines without
// a colon are dropped. When a name repeats, the first value stays: ETag is "first", not "second".
// Spaces go everywhere, even inside the date, while tabs are kept.
TEST(HttpHeader, SplitsNamesAndValues)
{
    // The old entry shows that the map is emptied before parsing, also for an empty header text.
    std::map<std::string, std::string> headers{{"Stale", "x"}};
    parseHttpHeader(
        "HTTP/1.1 302 Found\r\n"
        "Location: https://10.0.0.1:8443/redfish/v1/TaskMonitor/1\r\n"
        "ETag: \"first\"\r\n"
        "\r\n"
        "HTTP/1.1 200 OK\r\n"
        "ETag: \"second\"\r\n"
        "Date: Sun, 27 Dec 2026 10:00:00 GMT\r\n"
        "X-Tab:\tvalue\r\n"
        "Last: no newline",
        &headers);
    std::map<std::string, std::string> expected{
        {"Location", "https://10.0.0.1:8443/redfish/v1/TaskMonitor/1"},
        {"ETag", "\"first\""},
        {"Date", "Sun,27Dec202610:00:00GMT"},
        {"X-Tab", "\tvalue"},
        {"Last", "nonewline"},
    };
    EXPECT_EQ(headers, expected);

    parseHttpHeader("", &headers);
    EXPECT_TRUE(headers.empty());
}

// Spaces, carriage returns and newlines are removed inside the text as well as at its ends.
TEST(TextHelpers, StripWhitespaceKeepsTabs)
{
    EXPECT_EQ(stripWhitespace(" \r\n a b\tc \r\n"), "ab\tc");
    EXPECT_EQ(stripWhitespace(""), "");
}

// Reads the leading number, as in "  255xyz", and takes 0 when there is none. The result has at
// least four lower-case digits: 42 is 2a in hexadecimal and becomes 002a, while 65536 needs five
// and is not cut.
TEST(TextHelpers, DecimalToHex)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"42", "002a"},   {"", "0000"},         {"abc", "0000"},     {"  255xyz", "00ff"},
        {"0", "0000"},    {"65535", "ffff"},    {"65536", "10000"},  {"16777215", "ffffff"},
        {"4294967295", "ffffffff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convertDecToHexa(c.in), c.out) << c.in;
}
