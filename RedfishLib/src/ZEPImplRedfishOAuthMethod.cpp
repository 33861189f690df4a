// Token authentication method and its factory.
#include "ZEPImplRedfishOAuthMethod.h"

#include <new>

#include "ZEPFactorySupport.h"
#include "ZEPUsbnicIPMIHelper.h"

// Supplies bearer tokens by passing each request on to the shared IPMI channel. The factory opens
// that channel, probes it for token support except on ESXi, and only then creates the method
// object.
ZEPImplRedfishOAuthMethod::ZEPImplRedfishOAuthMethod(ZEPUsbnicIPMIHelper* channel)
    : m_pIPMIHelper(channel)
{
}

ZEPImplRedfishOAuthMethod::~ZEPImplRedfishOAuthMethod() {}

std::string ZEPImplRedfishOAuthMethod::GetOAuthToken()
{
    return m_pIPMIHelper != nullptr ? m_pIPMIHelper->GetOAuthToken() : std::string();
}

int API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(IZEPRedfishOAuthMethod** out)
{
    ZEPFactoryScope scope("CreateRedfishOAuthAuthIF");
    int rc = scope.CheckCall(out);
    // Create() has to succeed before GetIf() is used on the next line; otherwise |channel| stays
    // null and the later steps are skipped.
    if (rc == ZEP_SUCCESS && !ZEPUsbnicIPMIHelper::Create()) rc = ZEP_ERR_IPMI_UNAVAILABLE;
    ZEPUsbnicIPMIHelper* channel = rc == ZEP_SUCCESS ? ZEPUsbnicIPMIHelper::GetIf() : nullptr;
    if (rc == ZEP_SUCCESS) {
        // A controller without the token exchange refuses the length read;
        // ESXi hosts skip the probe.
        ZEPSingletonQueryHostOS* hostOS = ZEPSingletonQueryHostOS::GetInstance();
        // Without a host OS object the host counts as not ESXi, so the probe runs.
        const bool esxi = hostOS != nullptr && hostOS->IsESXiKernel();
        if (!esxi) {
            unsigned short length = 0;
            // Only this completion code refuses the factory call; any other result of the length
            // read lets it go on.
            if (channel->GetOAuthTokenLength(&length) == ZEP_IPMI_CC_INVALID_COMMAND)
                rc = ZEP_ERR_TOKEN_UNSUPPORTED;
        }
    }
    if (rc == ZEP_SUCCESS) {
        IZEPRedfishOAuthMethod* method = new (std::nothrow) ZEPImplRedfishOAuthMethod(channel);
        if (method == nullptr)
            rc = ZEP_ERR_NO_MEMORY;
        else
            *out = method;
    }
    return scope.Result(__FILE__, __LINE__, rc);
}
