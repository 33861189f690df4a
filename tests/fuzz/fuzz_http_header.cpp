// Response headers as the controller sends them: delivered line by line
// through the transport's header callback, split by parseHttpHeader, and
// read by the update for "ETag" and "Location".
#include <cjson/cJSON.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "ZEPCurlCommon.h"
#include "ZEPImplRedfishSoftwareUpdate.h"
#include "ZEPResourcePath.h"
#include "fuzz_support.h"
#include "zep_redfish.h"

namespace {

using HeaderMap = std::map<std::string, std::string>;

bool HasBlank(const std::string& text)
{
    return text.find_first_of(" \r\n") != std::string::npos;
}

// The header map of |raw| as the helpers document it: lines split at LF,
// lines without a colon skipped, name before the first colon, blanks, CR
// and LF removed, the first occurrence of a name wins.
HeaderMap Expected(const std::string& raw)
{
    HeaderMap expected;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        const std::string line = raw.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = API_ZEP_REDFISH::stripWhitespace(line.substr(0, colon));
        if (expected.count(name) == 0)
            expected[name] = API_ZEP_REDFISH::stripWhitespace(line.substr(colon + 1));
    }
    return expected;
}

// Header names are case-insensitive: the entry spelled exactly as |name|,
// else the first one in the map's order that matches it without regard to
// ASCII letter case; null when there is none.
const std::string* Find(const HeaderMap& headers, const char* name)
{
    const auto it = headers.find(name);
    if (it != headers.end()) return &it->second;
    const size_t length = strlen(name);
    for (const auto& entry : headers) {
        if (entry.first.size() == length && strncasecmp(entry.first.data(), name, length) == 0)
            return &entry.second;
    }
    return nullptr;
}

std::string Lookup(const HeaderMap& headers, const char* name)
{
    const std::string* value = Find(headers, name);
    return value == nullptr ? std::string() : *value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = fuzz::Text(data, size);

    // libcurl hands over one header line per call.
    std::stringstream received;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        end = end == std::string::npos ? input.size() : end + 1;
        std::string line = input.substr(start, end - start);
        const size_t taken =
            ZEPCurlCommon::CallbackHeader(&line[0], 1, line.size(), static_cast<void*>(&received));
        FUZZ_CHECK(taken == line.size());
        start = end;
    }
    const std::string raw = received.str();
    FUZZ_CHECK(raw == input);

    HeaderMap headers;
    headers["stale"] = "entry";
    API_ZEP_REDFISH::parseHttpHeader(raw, &headers);
    API_ZEP_REDFISH::parseHttpHeader(raw, nullptr);
    for (const auto& entry : headers) {
        FUZZ_CHECK(!HasBlank(entry.first));
        FUZZ_CHECK(!HasBlank(entry.second));
    }
    FUZZ_CHECK(headers == Expected(raw));

    // What the update reads from such headers.
    fuzz::OfflineConnection offline;
    ZEPImplRedfishSoftwareUpdate update(offline.connection, "/inventory", "/install", "/upload");
    FUZZ_CHECK(update.getEtagFromInvHeader(headers) == Lookup(headers, "ETag"));

    const std::string location = Lookup(headers, "Location");
    std::stringstream uploadHeaders(raw);
    const std::string body = update.createPostFieldsForUpdate(uploadHeaders);
    if (Find(headers, "Location") == nullptr) {
        FUZZ_CHECK(body.empty());
    } else {
        cJSON* request = cJSON_Parse(body.c_str());
        FUZZ_CHECK(request != nullptr);
        cJSON* uris = cJSON_GetObjectItem(request, "SoftwareIdentityURIs");
        FUZZ_CHECK(cJSON_GetArraySize(uris) == 1);
        cJSON* uri = cJSON_GetArrayItem(uris, 0);
        FUZZ_CHECK(cJSON_IsString(uri));
        FUZZ_CHECK(std::string(uri->valuestring) == std::string(location.c_str()));
        cJSON_Delete(request);
    }

    ZEPCurlCommon::HttpResponse response;
    response.headers = new std::stringstream(raw);
    const std::string jobURI = update.getJobIDLocationURI(response);
    if (!jobURI.empty()) {
        FUZZ_CHECK(ZEPIsResourcePath(jobURI));
        FUZZ_CHECK(jobURI == location);
    } else {
        FUZZ_CHECK(location.empty() || !ZEPIsResourcePath(location));
    }
    return 0;
}
