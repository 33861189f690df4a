// Token authentication: the bearer token is read from the controller over
// the OEM IPMI channel each time it is asked for, never kept.
#ifndef ZEP_IMPL_REDFISH_OAUTH_METHOD_H
#define ZEP_IMPL_REDFISH_OAUTH_METHOD_H

#include <string>

#include "zep_redfish.h"

class ZEPUsbnicIPMIHelper;

class ZEPImplRedfishOAuthMethod : public IZEPRedfishOAuthMethod {
public:
    explicit ZEPImplRedfishOAuthMethod(ZEPUsbnicIPMIHelper* channel);
    ~ZEPImplRedfishOAuthMethod() override;

    // The channel's token, read anew on every call; empty when it cannot be
    // read.
    std::string GetOAuthToken() override;

    ZEPImplRedfishOAuthMethod(const ZEPImplRedfishOAuthMethod&) = delete;
    ZEPImplRedfishOAuthMethod& operator=(const ZEPImplRedfishOAuthMethod&) = delete;

private:
    ZEPUsbnicIPMIHelper* m_pIPMIHelper;  // not owned
};

#endif
