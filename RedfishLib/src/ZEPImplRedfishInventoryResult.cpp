// Result of a firmware inventory read and its device records.
#include "ZEPImplRedfishInventoryResult.h"

// Holds the outcome of an inventory read: device records that answer with copies of their texts,
// and a result object that collects and owns them.
ZEPImplDeviceInfo::ZEPImplDeviceInfo() : m_deviceType(kNone) {}

ZEPImplDeviceInfo::~ZEPImplDeviceInfo() {}

std::string ZEPImplDeviceInfo::GetDisplayName() const
{
    return m_displayName;
}

std::string ZEPImplDeviceInfo::GetDeviceName() const
{
    return m_deviceName;
}

std::string ZEPImplDeviceInfo::GetSoftwareVersion() const
{
    return m_softwareVersion;
}

std::string ZEPImplDeviceInfo::GetComponentId() const
{
    return m_componentId;
}

std::string ZEPImplDeviceInfo::GetComponentType() const
{
    return m_componentType;
}

int ZEPImplDeviceInfo::GetDeviceType() const
{
    return m_deviceType;
}

IZEPDeviceInfo::PCIDeviceInfo ZEPImplDeviceInfo::GetPCIDeviceInfo() const
{
    PCIDeviceInfo info;
    info.deviceId = m_pciDeviceId;
    info.subsystemDeviceId = m_pciSubDeviceId;
    info.vendorId = m_pciVendorId;
    info.subsystemVendorId = m_pciSubVendorId;
    return info;
}

ZEPImplRedfishInventoryResult::ZEPImplRedfishInventoryResult() {}

ZEPImplRedfishInventoryResult::~ZEPImplRedfishInventoryResult()
{
    // Deleting through the interface pointer reaches the record's own destructor, which is
    // virtual.
    for (IZEPDeviceInfo* device : m_devices) delete device;
    m_devices.clear();
}

std::vector<IZEPDeviceInfo*> ZEPImplRedfishInventoryResult::GetDeviceList()
{
    // The vector is a copy but the pointers are not: the records still belong to this object and
    // become invalid when it is deleted.
    return m_devices;
}

void ZEPImplRedfishInventoryResult::AddDevices(const std::vector<ZEPImplDeviceInfo*>& devices)
{
    // Reserving first means that push_back cannot run out of memory halfway, which would leave
    // ownership of the records split with the caller.
    m_devices.reserve(m_devices.size() + devices.size());
    for (ZEPImplDeviceInfo* device : devices) m_devices.push_back(device);
}
