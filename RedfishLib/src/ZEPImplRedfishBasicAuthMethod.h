// HTTP Basic authentication: the user name and password the transport puts
// into each request of a Basic-authenticated connection.
#ifndef ZEP_IMPL_REDFISH_BASIC_AUTH_METHOD_H
#define ZEP_IMPL_REDFISH_BASIC_AUTH_METHOD_H

#include <string>

#include "zep_redfish.h"

class ZEPImplRedfishBasicAuthMethod : public IZEPRedfishBasicAuthMethod {
public:
    ZEPImplRedfishBasicAuthMethod(const std::string& user, const std::string& password);
    ~ZEPImplRedfishBasicAuthMethod() override;

    std::string GetUsername() override;
    std::string GetPassword() override;

    ZEPImplRedfishBasicAuthMethod(const ZEPImplRedfishBasicAuthMethod&) = delete;
    ZEPImplRedfishBasicAuthMethod& operator=(const ZEPImplRedfishBasicAuthMethod&) = delete;

private:
    const std::string m_username;
    std::string m_password;
};

#endif
