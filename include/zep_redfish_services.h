// libzepredfish: service interfaces and the result objects they hand out.
//
// Every object here is obtained from a factory of API_ZEP_REDFISH (see
// zep_redfish.h) or from an operation of a service object; the caller owns
// it and deletes it through the interface's virtual destructor.
#ifndef ZEP_REDFISH_SERVICES_H
#define ZEP_REDFISH_SERVICES_H

#include <string>
#include <vector>

#include "zep_redfish.h"

// "/redfish/v1/UpdateService", the controller's update service.
extern const char* REDFISH_V1_UPDATESERVICE_ROOT_URL;

// ---------------------------------------------------------------------------
// System information: system identifier, controller firmware version and the
// status of the controller's QV service.
// ---------------------------------------------------------------------------

// "/redfish/v1/Systems/System.Embedded.1"
extern const char* REDFISH_V1_QV_ATTRIBUTES_URL;
// "/redfish/v1/Managers/kMOTE.Embedded.1"
extern const char* REDFISH_V1_KMOTE_URL;
// The QV service's "GetRemoteServicesAPIStatus" action under the manager.
extern const char* REDFISH_V1_QV_SERVICE_URL;

class IZEPRedfishQVAttributeInfo {
public:
    virtual ~IZEPRedfishQVAttributeInfo() {}
    // Lower-case hexadecimal system identifier (at least four digits).
    virtual std::string GetSystemID() const = 0;
    // Status text of the QV service, e.g. "Ready".
    virtual std::string GetQVServiceStatus() const = 0;
};

class IZEPRedfishkMOTEInfo {
public:
    virtual ~IZEPRedfishkMOTEInfo() {}
    virtual std::string GetFirmwareVersion() const = 0;
};

class IZEPRedfishSystemInfo {
public:
    virtual ~IZEPRedfishSystemInfo() {}
    // Each query sends one request; on success (0) *out receives a new
    // object. A 2xx answer that is not JSON gives 0xE006 and sets *out to
    // null; every other failure leaves *out as it was.
    virtual int GetQVAttributeInfo(IZEPRedfishQVAttributeInfo** out) = 0;
    virtual int GetQVServiceInfo(IZEPRedfishQVAttributeInfo** out) = 0;
    virtual int GetkMOTEInfo(IZEPRedfishkMOTEInfo** out) = 0;
};

// ---------------------------------------------------------------------------
// Firmware inventory: the reader, its result and the device records.
// ---------------------------------------------------------------------------

// JSON member names read from the members of the firmware inventory.
extern const char* gjNameStr;                   // "Name"
extern const char* gjVersionStr;                // "Version"
extern const char* gjOemStr;                    // "Oem"
extern const char* gjZarnStr;                   // "Zarn"
extern const char* gjZarnSoftwareInventoryStr;  // "ZarnSoftwareInventory"
extern const char* gjElementNameStr;            // "ElementName"
extern const char* gjComponentTypeStr;          // "ComponentType"
extern const char* gjComponentIDStr;            // "ComponentID"
extern const char* gjDeviceIDStr;               // "DeviceID"
extern const char* gjSubDeviceIDStr;            // "SubDeviceID"
extern const char* gjVendorIDStr;               // "VendorID"
extern const char* gjSubVendorIDStr;            // "SubVendorID"
extern const char* gjNameStrJVB;                // "Description"
extern const char* gjInstanceTypeJVB;           // "InstanceType"
extern const char* gjComponentIDStrJVB;         // "SoftwareId"

// One installed firmware component.
class IZEPDeviceInfo {
public:
    struct PCIDeviceInfo {
        std::string deviceId;
        std::string subsystemDeviceId;
        std::string vendorId;
        std::string subsystemVendorId;
    };

    virtual ~IZEPDeviceInfo() {}
    virtual std::string GetDisplayName() const = 0;
    virtual std::string GetDeviceName() const = 0;
    virtual std::string GetSoftwareVersion() const = 0;
    virtual std::string GetComponentId() const = 0;
    virtual std::string GetComponentType() const = 0;
    // 1 PCI device, 2 other component.
    virtual int GetDeviceType() const = 0;
    virtual PCIDeviceInfo GetPCIDeviceInfo() const = 0;
};

// The records of one inventory read. The result owns its records: they stay
// valid until the result is deleted, also after the reader and the library
// are gone.
class IZEPRedfishInventoryResult {
public:
    virtual ~IZEPRedfishInventoryResult() {}
    // A new list of the records, in the order the controller listed them.
    virtual std::vector<IZEPDeviceInfo*> GetDeviceList() = 0;
};

class IZEPRedfishSoftwareInventory {
public:
    virtual ~IZEPRedfishSoftwareInventory() {}
    // Reads the whole firmware inventory; on 0 *result receives a new result
    // (null when no list could be made).
    virtual int Inventory(IZEPRedfishInventoryResult** result) = 0;
    // Per-device read: not offered, always 0xE000.
    virtual int Inventory(const IZEPDeviceInfo* device, IZEPRedfishInventoryResult** result) = 0;
};

#endif  // ZEP_REDFISH_SERVICES_H
