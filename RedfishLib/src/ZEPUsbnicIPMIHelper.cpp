// Placeholder bodies so the library links while the OEM IPMI channel is
// written; every operation reports a failed exchange.
#include "ZEPUsbnicIPMIHelper.h"

ZEPUsbnicIPMIHelper* ZEPUsbnicIPMIHelper::m_pself = nullptr;
int ZEPUsbnicIPMIHelper::OAUTH_REQUEST_LEN = 64;

bool ZEPUsbnicIPMIHelper::Create() { return false; }
ZEPUsbnicIPMIHelper* ZEPUsbnicIPMIHelper::GetIf() { return m_pself; }
void ZEPUsbnicIPMIHelper::Delete() {}
ZEPUsbnicIPMIHelper::ZEPUsbnicIPMIHelper(NUVIPMIInterfaceImpl* ipmi) : m_pIPMIInterface(ipmi) {}
ZEPUsbnicIPMIHelper::~ZEPUsbnicIPMIHelper() {}
unsigned int ZEPUsbnicIPMIHelper::GetNICStatus(bool*) { return 1; }
unsigned int ZEPUsbnicIPMIHelper::GetNICIpAddrLength(int*) { return 1; }
unsigned int ZEPUsbnicIPMIHelper::GetNICIpAddr(std::string*) { return 1; }
unsigned int ZEPUsbnicIPMIHelper::SetIPandPTMode(bool) { return 1; }
unsigned int ZEPUsbnicIPMIHelper::SetKmoteIPAddr(std::string) { return 1; }
unsigned int ZEPUsbnicIPMIHelper::SetHostIPAddr(std::string) { return 1; }
unsigned int ZEPUsbnicIPMIHelper::SetIPSubnetAddr() { return 1; }
unsigned int ZEPUsbnicIPMIHelper::SetVLANId() { return 1; }
unsigned int ZEPUsbnicIPMIHelper::GetOAuthTokenLength(unsigned short*) { return 1; }
std::string ZEPUsbnicIPMIHelper::getOAuthPart(unsigned short, unsigned short) { return ""; }
unsigned int ZEPUsbnicIPMIHelper::setDataForOAuth() { return 1; }
std::string ZEPUsbnicIPMIHelper::GetOAuthToken() { return ""; }
unsigned int ZEPUsbnicIPMIHelper::GetLockDownStatus(bool*) { return 1; }
unsigned int ZEPUsbnicIPMIHelper::GetConnectedBMC(ZEP_BMC_TYPES&) { return 1; }
bool ZEPUsbnicIPMIHelper::kMOTEAvailable() { return true; }
