// The IPMI XML configuration file: the input is written as the file, read,
// and the retry settings are looked up the way a session does.
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "NUVIPMIXMLConfig.h"
#include "fuzz_support.h"

namespace {

// The configuration names its file relative to the working directory: the
// file lives in a directory of its own, named through "..".
std::string g_fileName;
std::string g_filePath;

void Quiet(void*, const char*, ...) {}

NUVString U(const char* text)
{
    return NUVString(text, NUVString::NUV_ENCODING_UTF8);
}

struct Lookup {
    bool found;
    int value;
    bool operator==(const Lookup& other) const
    {
        return found == other.found && value == other.value;
    }
};

const char* const kKeys[] = {"RetryCount", "PollingInterval", "PollingCount", "RetryInterval",
                             "Missing"};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

void LookUpAll(NUVIPMIXMLConfig& config, Lookup (&out)[kKeyCount])
{
    for (size_t i = 0; i < kKeyCount; ++i) {
        int value = -12345;
        out[i].found = config.GetConfigInt(U(kKeys[i]), &value);
        out[i].value = value;
        if (!out[i].found) FUZZ_CHECK(value == -12345);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const fuzz::Scratch scratch("xml");
    g_filePath = scratch.Path() + "/NUVIPMIConfig.xml";
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) std::abort();
    std::string up;
    for (const char* p = cwd; *p != '\0'; ++p) {
        if (*p == '/' && p[1] != '\0') up += "../";
    }
    g_fileName = up + g_filePath.substr(1);
    // Parse errors of broken files are expected: keep them off the output.
    xmlSetGenericErrorFunc(nullptr, Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(g_filePath.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);

    NUVIPMIXMLConfig config(U(g_fileName.c_str()));
    const bool parsed = config.Initialize();
    Lookup first[kKeyCount];
    LookUpAll(config, first);
    FUZZ_CHECK(!first[kKeyCount - 1].found);
    if (!parsed) {
        for (const Lookup& lookup : first) FUZZ_CHECK(!lookup.found);
    }
    FUZZ_CHECK(config.GetConfigInt(U("RetryCount"), nullptr) == false);

    // Released, the file is read anew with the same result.
    FUZZ_CHECK(config.Release());
    FUZZ_CHECK(config.Initialize() == parsed);
    Lookup again[kKeyCount];
    LookUpAll(config, again);
    for (size_t i = 0; i < kKeyCount; ++i) FUZZ_CHECK(first[i] == again[i]);
    return 0;
}
