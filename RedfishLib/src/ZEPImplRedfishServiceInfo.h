// The controller's update service: which URIs the inventory reader and the
// update use. Internal to the library; the inventory and update factories
// make one, ask it for the URIs they need and delete it before they return.
#ifndef ZEP_IMPL_REDFISH_SERVICE_INFO_H
#define ZEP_IMPL_REDFISH_SERVICE_INFO_H

#include <sstream>
#include <string>

#include "zep_redfish.h"

struct cJSON;

class IZEPRedfishServiceInfo {
public:
    virtual ~IZEPRedfishServiceInfo() {}
    // Reads the update service on every call.
    virtual bool IsServiceEnabled() = 0;
    // Each getter reads the update service only while its own URI is still
    // unknown; one read fills every URI the answer names. An unknown URI
    // comes back as the empty text.
    virtual std::string GetInventoryURL() = 0;
    virtual std::string GetUploadURL() = 0;
    virtual std::string GetInstallURL() = 0;
};

class ZEPImplRedfishServiceInfo : public IZEPRedfishServiceInfo {
public:
    // Copies the path, the socket information and the authentication record
    // (the options pointer is not kept); sends no Redfish request.
    ZEPImplRedfishServiceInfo(const std::string& servicePath,
                              const ZEPRedfishConnection& connection);
    ~ZEPImplRedfishServiceInfo() override;

    bool IsServiceEnabled() override;
    std::string GetInventoryURL() override;
    std::string GetUploadURL() override;
    std::string GetInstallURL() override;

    void sendQuerytoRedfishService();
    // Kind 1: install target in the first "Actions"/"Oem" action.
    void parseServiceQueryResponse(std::stringstream* body);
    // Kind 2: install target is "HttpPushUri".
    void parseServiceQueryResponseJVB(std::stringstream* body);

    static const char* EMPTY_URL;

    ZEPImplRedfishServiceInfo(const ZEPImplRedfishServiceInfo&) = delete;
    ZEPImplRedfishServiceInfo& operator=(const ZEPImplRedfishServiceInfo&) = delete;

private:
    friend class ZEPServiceInfoTestAccess;

    // Settles the controller kind for this connection. With Basic
    // authentication the kind is 1; with token authentication the kind is
    // asked from the controller over the OEM IPMI channel, and a failed
    // exchange leaves it at 1.
    void determineControllerKind();
    std::string cachedOrQueried(const std::string& uri);
    void readFirmwareInventory(cJSON* answer);

    std::string m_servicePath;
    bool m_bServiceEnabled;
    ZEPRedfishSocketInfo m_socketInfo;
    ZEPRedfishAuthentication m_authentication;
    std::string m_inventoryURL;
    std::string m_uploadURL;
    std::string m_installURL;
    ZEP_BMC_TYPES m_bmcType;
};

// Makes an update-service query object on |connection| (a checked copy of
// the caller's) for REDFISH_V1_UPDATESERVICE_ROOT_URL; null, with a log
// line, when it cannot be allocated. Called with the library mutex held.
IZEPRedfishServiceInfo* createRedfishServiceInfoIF(const ZEPRedfishConnection& connection);

#endif
