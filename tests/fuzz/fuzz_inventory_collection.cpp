// The firmware inventory collection, read by both controller kinds. Each
// URI taken from it is requested next, so each must be a resource path.
#include <string>
#include <vector>

#include "ZEPImplRedfishSoftwareInventory.h"
#include "ZEPResourcePath.h"
#include "fuzz_support.h"

class ZEPInventoryTestAccess {
public:
    static auto Kind1(const std::string& body)
    {
        return fuzz::Own(ZEPImplRedfishSoftwareInventory::parseInventoryJSON(body));
    }
    static auto Kind2(const std::string& body)
    {
        return fuzz::Own(ZEPImplRedfishSoftwareInventory::parseInventoryJSONJVB(body));
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body = fuzz::Text(data, size);
    const auto installed = ZEPInventoryTestAccess::Kind1(body);
    const auto all = ZEPInventoryTestAccess::Kind2(body);
    FUZZ_CHECK(installed != nullptr && all != nullptr);

    for (const std::string& uri : *all) FUZZ_CHECK(ZEPIsResourcePath(uri));
    // Kind 1 keeps the members whose URI names an installed image, in order:
    // a subsequence of what kind 2 keeps.
    size_t next = 0;
    for (const std::string& uri : *installed) {
        FUZZ_CHECK(ZEPIsResourcePath(uri));
        FUZZ_CHECK(uri.find("Installed") != std::string::npos);
        while (next < all->size() && (*all)[next] != uri) ++next;
        FUZZ_CHECK(next < all->size());
        ++next;
    }
    return 0;
}
