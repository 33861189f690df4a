// Result of a firmware inventory read and its device records.
#ifndef ZEP_IMPL_REDFISH_INVENTORY_RESULT_H
#define ZEP_IMPL_REDFISH_INVENTORY_RESULT_H

#include <cstdint>
#include <string>
#include <vector>

#include "zep_redfish_services.h"

// One installed firmware component. The inventory reader fills the members
// while it builds the record and never changes it after handing it out.
class ZEPImplDeviceInfo : public IZEPDeviceInfo {
public:
    ZEPImplDeviceInfo();
    ZEPImplDeviceInfo(const ZEPImplDeviceInfo&) = default;
    ZEPImplDeviceInfo& operator=(const ZEPImplDeviceInfo&) = default;
    ~ZEPImplDeviceInfo() override;

    std::string GetDisplayName() const override;
    std::string GetDeviceName() const override;
    std::string GetSoftwareVersion() const override;
    std::string GetComponentId() const override;
    std::string GetComponentType() const override;
    int GetDeviceType() const override;
    PCIDeviceInfo GetPCIDeviceInfo() const override;

    // Device types.
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kPCIDevice = 1;
    static constexpr int32_t kComponent = 2;

private:
    friend class ZEPImplRedfishSoftwareInventory;

    std::string m_displayName;
    std::string m_deviceName;
    std::string m_softwareVersion;
    std::string m_componentId;
    std::string m_componentType;
    int32_t m_deviceType;
    std::string m_pciDeviceId;
    std::string m_pciSubDeviceId;
    std::string m_pciVendorId;
    std::string m_pciSubVendorId;
};

// Owns its records and deletes each of them once, when it is deleted.
class ZEPImplRedfishInventoryResult : public IZEPRedfishInventoryResult {
public:
    ZEPImplRedfishInventoryResult();
    ~ZEPImplRedfishInventoryResult() override;

    std::vector<IZEPDeviceInfo*> GetDeviceList() override;

    // Appends the records in their order and takes ownership of them.
    void AddDevices(const std::vector<ZEPImplDeviceInfo*>& devices);

    ZEPImplRedfishInventoryResult(const ZEPImplRedfishInventoryResult&) = delete;
    ZEPImplRedfishInventoryResult& operator=(const ZEPImplRedfishInventoryResult&) = delete;

private:
    std::vector<IZEPDeviceInfo*> m_devices;
};

#endif
