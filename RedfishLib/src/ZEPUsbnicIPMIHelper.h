// The controller's OEM IPMI channel: one process-wide object that owns the
// library's IPMI access interface and turns each OEM operation (controller
// kind, access token, USB network interface state and addresses, lockdown
// state) into one or a few IPMI requests with network function 0x30.
//
// Results: 0 success, 1 when the IPMI exchange itself failed, otherwise the
// controller's completion code (exceptions are noted per operation).
#ifndef ZEP_USBNIC_IPMI_HELPER_H
#define ZEP_USBNIC_IPMI_HELPER_H

#include <string>

#include "zep_redfish.h"

class NUVIPMIInterfaceImpl;

class ZEPUsbnicIPMIHelper {
public:
    // Life cycle. Create() runs under ZEP_ipmi_instance_api_pthread_mutex and
    // is true when the channel exists afterwards; GetIf() and Delete() take
    // no lock (Delete runs in API_ZEP_REDFISH::Finalize).
    static bool Create();
    static ZEPUsbnicIPMIHelper* GetIf();
    static void Delete();

    explicit ZEPUsbnicIPMIHelper(NUVIPMIInterfaceImpl* ipmi);
    ~ZEPUsbnicIPMIHelper();

    ZEPUsbnicIPMIHelper(const ZEPUsbnicIPMIHelper&) = delete;
    ZEPUsbnicIPMIHelper& operator=(const ZEPUsbnicIPMIHelper&) = delete;

    // USB network interface.
    unsigned int GetNICStatus(bool* enabled);
    unsigned int GetNICIpAddrLength(int* length);
    unsigned int GetNICIpAddr(std::string* address);
    unsigned int SetIPandPTMode(bool on);
    unsigned int SetKmoteIPAddr(std::string address);
    unsigned int SetHostIPAddr(std::string address);
    unsigned int SetIPSubnetAddr();
    unsigned int SetVLANId();

    // Access token.
    unsigned int GetOAuthTokenLength(unsigned short* length);
    std::string getOAuthPart(unsigned short offset, unsigned short count);
    unsigned int setDataForOAuth();
    std::string GetOAuthToken();

    // Lockdown state and controller kind.
    unsigned int GetLockDownStatus(bool* locked);
    unsigned int GetConnectedBMC(ZEP_BMC_TYPES& kind);

    // Whether the controller answers (a state query that is not refused
    // with 0xFF, 0xC0 or 0xCE).
    bool kMOTEAvailable();

    // Largest number of token bytes asked for in one request.
    static int OAUTH_REQUEST_LEN;

private:
    NUVIPMIInterfaceImpl* m_pIPMIInterface;  // owned
    static ZEPUsbnicIPMIHelper* m_pself;
};

// Completion code of a command the controller does not support.
constexpr unsigned int ZEP_IPMI_CC_INVALID_COMMAND = 0xC1;

// The controller kind asked over the process-wide channel: the result of
// GetConnectedBMC, or 1 (a failed exchange) when there is no channel.
inline unsigned int ZEPQueryControllerKind(ZEP_BMC_TYPES& kind)
{
    ZEPUsbnicIPMIHelper* channel = ZEPUsbnicIPMIHelper::GetIf();
    return channel != nullptr ? channel->GetConnectedBMC(kind) : 1;
}

#endif
