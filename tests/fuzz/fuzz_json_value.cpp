// The JSON value extractor and the quote stripper on any controller answer.
// Input: a member name on the first line, then the JSON text.
#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "zep_redfish.h"

namespace {

// What extractJSONStrValue must give for |member| (looked up by cJSON).
void CheckValue(cJSON* member, const std::string& value)
{
    if (member == nullptr || cJSON_IsNull(member)) {
        FUZZ_CHECK(value.empty());
        return;
    }
    if (cJSON_IsTrue(member)) FUZZ_CHECK(value == "true");
    if (cJSON_IsFalse(member)) FUZZ_CHECK(value == "false");
    if (cJSON_IsString(member)) {
        // Text that the printer writes as it stands comes back whole.
        bool plain = true;
        for (const char* p = member->valuestring; *p != '\0'; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == '"' || c == '\\') plain = false;
        }
        if (plain) FUZZ_CHECK(value == member->valuestring);
    }
}

void Extract(cJSON* object, const char* name)
{
    const std::string value = API_ZEP_REDFISH::extractJSONStrValue(object, name);
    CheckValue(cJSON_GetObjectItem(object, name), value);
}

// Every member name of every object, as the parsers ask for them.
void Walk(cJSON* node, int depth)
{
    if (node == nullptr || depth > 8) return;
    for (cJSON* child = node->child; child != nullptr; child = child->next) {
        if (cJSON_IsObject(node) && child->string != nullptr) Extract(node, child->string);
        Walk(child, depth + 1);
    }
}

void CheckStrip(const std::string& text)
{
    const std::string stripped = API_ZEP_REDFISH::stripJSONStringEndQuotes(text.c_str());
    const size_t n = std::strlen(text.c_str());
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"')
        FUZZ_CHECK(stripped == text.substr(1, n - 2));
    else
        FUZZ_CHECK(stripped == text.substr(0, n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = fuzz::Text(data, size);
    CheckStrip(input);

    const auto parts = fuzz::SplitOnce(input, "\n");
    const std::string& name = parts.first;
    const std::string& json = parts.second;
    CheckStrip(name);

    cJSON* root = cJSON_Parse(json.c_str());
    if (root == nullptr) {
        FUZZ_CHECK(API_ZEP_REDFISH::extractJSONStrValue(nullptr, name.c_str()).empty());
        return 0;
    }
    Extract(root, name.c_str());
    Extract(root, "");
    Walk(root, 0);
    cJSON_Delete(root);
    return 0;
}
