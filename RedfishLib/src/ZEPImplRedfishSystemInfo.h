// System information of the kMOTE controller (system identifier, controller
// firmware version, QV service status) and the QV readiness wait.
#ifndef ZEP_IMPL_REDFISH_SYSTEM_INFO_H
#define ZEP_IMPL_REDFISH_SYSTEM_INFO_H

#include <sstream>

#include "zep_redfish.h"
#include "zep_redfish_services.h"

class ZEPImplRedfishSystemInfo : public IZEPRedfishSystemInfo {
public:
    // Copies the socket information, the authentication record and the
    // options pointer (not owned, may be null); sends nothing.
    explicit ZEPImplRedfishSystemInfo(const ZEPRedfishConnection& connection);
    ~ZEPImplRedfishSystemInfo() override;

    int GetQVAttributeInfo(IZEPRedfishQVAttributeInfo** out) override;
    int GetQVServiceInfo(IZEPRedfishQVAttributeInfo** out) override;
    int GetkMOTEInfo(IZEPRedfishkMOTEInfo** out) override;

    // Polls the QV service status until it reads "Ready", as the options
    // record asks: 0 when ready or when no wait was asked for, 0xE000 when the
    // maximum wait was exceeded.
    int waitTillQVReadyToPerformJob();

    int sendQuerytoRedfishQVAttrService(IZEPRedfishQVAttributeInfo** out);
    int sendQuerytoRedfishQVService(IZEPRedfishQVAttributeInfo** out);
    int sendQuerytoRedfishkMOTEService(IZEPRedfishkMOTEInfo** out);

    // Each parser returns a new result object, or null when the body is not
    // JSON.
    static IZEPRedfishQVAttributeInfo* parseQVAttrServiceQueryResponse(std::stringstream* body);
    static IZEPRedfishQVAttributeInfo* parseQVServiceQueryResponse(std::stringstream* body);
    static IZEPRedfishkMOTEInfo* parsekMOTEServiceQueryResponse(std::stringstream* body);

    ZEPImplRedfishSystemInfo(const ZEPImplRedfishSystemInfo&) = delete;
    ZEPImplRedfishSystemInfo& operator=(const ZEPImplRedfishSystemInfo&) = delete;

private:
    enum class Method { Get, Post };
    template <typename Result>
    int sendQuery(Method method, const char* uri, Result* (*parser)(std::stringstream*),
                  Result** out);

    ZEPRedfishSocketInfo m_socketInfo;
    ZEPRedfishAuthentication m_authentication;
    ZEPRedfishUpdateOptions* m_pUpdateOptions;
};

#endif
