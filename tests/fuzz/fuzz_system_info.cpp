// The system-information answers: system identifier (turned into hex
// digits), QV service status and controller firmware version.
#include <memory>
#include <sstream>
#include <string>

#include "ZEPImplRedfishSystemInfo.h"
#include "fuzz_support.h"
#include "zep_redfish.h"

namespace {

// Demands at least four characters, each a decimal digit or a lower-case a to f: "12ab" passes,
// while "12AB" and "abc" fail.
bool HexDigits(const std::string& text)
{
    if (text.size() < 4) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same bytes go to the bare converter and to three parsers. Each parser gets its own
    // stream, because reading moves a stream's position on.
    const std::string body = fuzz::Text(data, size);
    FUZZ_CHECK(HexDigits(API_ZEP_REDFISH::convertDecToHexa(body)));

    std::stringstream attributes(body);
    std::unique_ptr<IZEPRedfishQVAttributeInfo> system(
        ZEPImplRedfishSystemInfo::parseQVAttrServiceQueryResponse(&attributes));
    if (system) {
        const std::string id = system->GetSystemID();
        // An empty identifier is allowed, but one that is present must have the converter's form.
        FUZZ_CHECK(id.empty() || HexDigits(id));
        FUZZ_CHECK(system->GetQVServiceStatus().empty());
    }

    std::stringstream status(body);
    std::unique_ptr<IZEPRedfishQVAttributeInfo> qv(
        ZEPImplRedfishSystemInfo::parseQVServiceQueryResponse(&status));
    if (qv) FUZZ_CHECK(qv->GetSystemID().empty());
    // The readers look for different fields, yet they must agree on whether a body yields an
    // object at all, so null from one means null from the others.
    FUZZ_CHECK((system == nullptr) == (qv == nullptr));

    std::stringstream manager(body);
    std::unique_ptr<IZEPRedfishkMOTEInfo> controller(
        ZEPImplRedfishSystemInfo::parsekMOTEServiceQueryResponse(&manager));
    FUZZ_CHECK((controller == nullptr) == (qv == nullptr));
    if (controller) controller->GetFirmwareVersion();
    return 0;
}
