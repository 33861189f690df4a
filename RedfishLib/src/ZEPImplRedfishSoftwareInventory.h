// Firmware inventory reader: lists the installed firmware components the
// controller reports in its firmware inventory collection.
#ifndef ZEP_IMPL_REDFISH_SOFTWARE_INVENTORY_H
#define ZEP_IMPL_REDFISH_SOFTWARE_INVENTORY_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZEPImplRedfishInventoryResult.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

class ZEPImplRedfishSoftwareInventory : public IZEPRedfishSoftwareInventory {
public:
    // Copies the URI, the socket information, the authentication record and
    // the options pointer (not owned, may be null); fills the
    // component-identifier table. Sends no request.
    ZEPImplRedfishSoftwareInventory(const ZEPRedfishConnection& connection,
                                    const std::string& inventoryURI);
    ~ZEPImplRedfishSoftwareInventory() override;

    int Inventory(IZEPRedfishInventoryResult** result) override;
    int Inventory(const IZEPDeviceInfo* device, IZEPRedfishInventoryResult** result) override;

    // Component identifier -> component type, shared by every reader of the
    // process; constructors add the known rows, nothing removes one.
    static std::map<std::string, std::string> m_listCompIDCompType;

    ZEPImplRedfishSoftwareInventory(const ZEPImplRedfishSoftwareInventory&) = delete;
    ZEPImplRedfishSoftwareInventory& operator=(const ZEPImplRedfishSoftwareInventory&) = delete;

private:
    friend class ZEPInventoryTestAccess;

    using URIList = std::vector<std::string>;

    // Settles the controller kind at the start of a read: 0 when known.
    int determineControllerKind();
    // Waits for the QV service when the kind is 1 and the options ask for it.
    void waitForQVReadiness();

    // Stores a new list of the kept member URIs in |*list| (null when none
    // was made); the caller deletes it.
    int getDeviceInventoryURLList(std::vector<std::string>** list);
    static std::unique_ptr<URIList> parseInventoryJSON(const std::string& body);
    static std::unique_ptr<URIList> parseInventoryJSONJVB(const std::string& body);
    static std::unique_ptr<URIList> parseMembers(const std::string& body, bool installedOnly);

    std::vector<ZEPImplDeviceInfo*> getDeviceList(const URIList* uris);
    int getDeviceFirmwareInfo(const std::string& uri, ZEPImplDeviceInfo** device);
    static ZEPImplDeviceInfo* parseDeviceInventoryJSON(const std::string& body);
    static ZEPImplDeviceInfo* parseDeviceInventoryJSONJVB(const std::string& body);

    // GET of |uri| with this reader's connection; the body text on success.
    int get(const std::string& uri, std::string* body, int64_t* httpStatus);

    std::string m_inventoryURI;
    ZEPRedfishSocketInfo m_socketInfo;
    ZEPRedfishAuthentication m_authentication;
    ZEPRedfishUpdateOptions* m_pUpdateOptions;
    ZEP_BMC_TYPES m_bmcType;
};

#endif
