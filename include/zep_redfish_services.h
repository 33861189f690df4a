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

// ===========================================================================
// Software update, update job message and system actions
// ===========================================================================

// The last message a kind-1 update job reported. The caller owns the object
// it receives from IZEPRedfishSoftwareUpdate::InstallPackage and deletes it.
class IZEPRedfishUpdateJobMessage {
public:
    virtual ~IZEPRedfishUpdateJobMessage() {}
    virtual std::string GetJobMessage() const = 0;
    virtual std::string GetJobMessageID() const = 0;
};

// Pushes an update package to the management controller and follows the
// job (kind 1) or task (kind 2) it starts until it ends. Made by
// API_ZEP_REDFISH::CreateRedfishUpdateIF.
class IZEPRedfishSoftwareUpdate {
public:
    virtual ~IZEPRedfishSoftwareUpdate() {}
    // The kMOTE road whatever the controller kind; 0 when the job completed
    // with status OK.
    virtual int InstallPackage(const char* path) = 0;
    // Establishes the controller kind and takes its road. For kind 1 a new
    // job message object goes to *message (also when the update failed);
    // with a null |message| the update runs and no message is handed out.
    virtual int InstallPackage(const char* path, IZEPRedfishUpdateJobMessage** message) = 0;
    // Waits until the controller answers again after a reset.
    virtual int WaitForkMOTEReset(bool host, int) = 0;
    // The system lockdown state, over IPMI on the host.
    virtual int GetLockDownStatus(bool host, bool* locked) = 0;
};

// Host restart and job-queue clearing on the kMOTE controller. Made by
// API_ZEP_REDFISH::CreateRedfishSystemActionIF.
class IZEPRedfishSystemAction {
public:
    virtual ~IZEPRedfishSystemAction() {}
    // "ForceRestart" of the computer system.
    virtual int Reboot() = 0;
    // Deletes every "FirmwareUpdate" job of the controller's job queue;
    // 0xE011 when at least one of them could not be deleted.
    virtual int ClearkMOTEJobQueue() = 0;
};

// "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset"
extern const char* REDFISH_V1_SYSTEM_RESET_URL;
// "/redfish/v1/Managers/kMOTE.Embedded.1/Jobs"
extern const char* REDFISH_V1_kMOTE_JOBS_URL;

// ===========================================================================
// End of software update, update job message and system actions
// ===========================================================================

// ---------------------------------------------------------------------------
// The host-to-controller USB network interface (CreateUsbnicInterface).
// ---------------------------------------------------------------------------
class IZEPUsbnicInterface {
public:
    virtual ~IZEPUsbnicInterface() {}
    // Switches the interface on when it is off, sets up the host side and
    // hands out the controller's address on the link.
    virtual int Enable(std::string* address) = 0;
    // Switches the interface off, only when this object switched it on.
    virtual int Disable() = 0;
    virtual int IsEnabled(bool* enabled) = 0;
};

#endif  // ZEP_REDFISH_SERVICES_H
