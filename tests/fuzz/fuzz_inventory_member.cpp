// One firmware inventory member, read by both controller kinds, and the
// device record that the caller then reads through its interface.
#include <memory>
#include <string>
#include <vector>

#include "ZEPImplRedfishInventoryResult.h"
#include "ZEPImplRedfishSoftwareInventory.h"
#include "fuzz_support.h"

// Runs the same body through both member parsers and checks whatever record each gives back. A
// null pointer means the body gave no record, and that parser's checks are then skipped. Records
// that do come back are gathered in one vector, handed to a result object and read once more
// through the base interface. The reader has to be built before the second parser runs, since the
// checks compare that parser's output with the static table.
class ZEPInventoryTestAccess {
public:
    static ZEPImplDeviceInfo* Kind1(const std::string& body)
    {
        return ZEPImplRedfishSoftwareInventory::parseDeviceInventoryJSON(body);
    }
    static ZEPImplDeviceInfo* Kind2(const std::string& body)
    {
        return ZEPImplRedfishSoftwareInventory::parseDeviceInventoryJSONJVB(body);
    }
};

namespace {

void Read(const IZEPDeviceInfo& device)
{
    // The values are dropped: what counts is that each getter can run on whatever the parser
    // stored.
    device.GetDisplayName();
    device.GetDeviceName();
    device.GetSoftwareVersion();
    device.GetPCIDeviceInfo();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A reader fills the component-type table that kind 2 looks up.
    static fuzz::OfflineConnection offline;
    static ZEPImplRedfishSoftwareInventory reader(offline.connection, "/inventory");

    const std::string body = fuzz::Text(data, size);
    std::vector<ZEPImplDeviceInfo*> devices;

    if (ZEPImplDeviceInfo* device = ZEPInventoryTestAccess::Kind1(body)) {
        const int type = device->GetDeviceType();
        FUZZ_CHECK(type == ZEPImplDeviceInfo::kPCIDevice || type == ZEPImplDeviceInfo::kComponent);
        // Only a component must carry an id; a PCI device may come back without one.
        if (type == ZEPImplDeviceInfo::kComponent) FUZZ_CHECK(!device->GetComponentId().empty());
        devices.push_back(device);
    }
    if (ZEPImplDeviceInfo* device = ZEPInventoryTestAccess::Kind2(body)) {
        FUZZ_CHECK(device->GetDeviceType() == ZEPImplDeviceInfo::kComponent);
        const std::string id = device->GetComponentId();
        FUZZ_CHECK(!id.empty());
        const auto& table = ZEPImplRedfishSoftwareInventory::m_listCompIDCompType;
        const auto row = table.find(id);
        // An id with no row is not an error: the record is still returned, with an empty component
        // type.
        FUZZ_CHECK(device->GetComponentType() == (row == table.end() ? "" : row->second));
        FUZZ_CHECK(device->GetDisplayName() == device->GetDeviceName());
        devices.push_back(device);
    }
    // The lookups never add a row.
    FUZZ_CHECK(ZEPImplRedfishSoftwareInventory::m_listCompIDCompType.size() == 6);

    ZEPImplRedfishInventoryResult result;
    result.AddDevices(devices);
    const std::vector<IZEPDeviceInfo*> list = result.GetDeviceList();
    // Zero, one or two records, depending on the parsers; an empty vector must give an empty list.
    FUZZ_CHECK(list.size() == devices.size());
    for (const IZEPDeviceInfo* device : list) Read(*device);
    return 0;
}
