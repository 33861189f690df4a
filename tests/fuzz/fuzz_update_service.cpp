// The update-service answer, read the way each controller kind reads it.
// The URIs learnt from it become request paths, so each is either unknown
// or a resource path of the controller.
#include <sstream>
#include <string>

#include "ZEPImplRedfishServiceInfo.h"
#include "ZEPResourcePath.h"
#include "fuzz_support.h"

namespace {

void CheckURI(const std::string& uri)
{
    FUZZ_CHECK(uri.empty() || ZEPIsResourcePath(uri));
}

// No host: a getter whose URI is unknown tries a query, which is refused
// before anything is sent, and the answer read before stays.
void CheckService(ZEPImplRedfishServiceInfo& service)
{
    const std::string inventory = service.GetInventoryURL();
    CheckURI(inventory);
    CheckURI(service.GetInstallURL());
    FUZZ_CHECK(service.GetUploadURL() == inventory);
    service.IsServiceEnabled();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body = fuzz::Text(data, size);
    fuzz::OfflineConnection offline;

    ZEPImplRedfishServiceInfo kind1("/redfish/v1/UpdateService", offline.connection);
    std::stringstream answer1(body);
    kind1.parseServiceQueryResponse(&answer1);
    CheckService(kind1);
    kind1.parseServiceQueryResponse(nullptr);

    ZEPImplRedfishServiceInfo kind2("/redfish/v1/UpdateService", offline.connection);
    std::stringstream answer2(body);
    kind2.parseServiceQueryResponseJVB(&answer2);
    CheckService(kind2);
    FUZZ_CHECK(kind2.GetInventoryURL() == kind1.GetInventoryURL());
    FUZZ_CHECK(!kind2.IsServiceEnabled());
    return 0;
}
