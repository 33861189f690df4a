// Placeholder bodies so the library links while the ESXi channel is written.
#include "ZEPImplUsbnicInterface.h"
#include "zep_esxi_vswitch.h"

int ZEPImplUsbnicInterface::enableUsbnicESXi(bool*) { return 0xE000; }
int ZEPImplUsbnicInterface::setupHostUsbnicInterfaceESXi() { return 0xE000; }
int ZEPImplUsbnicInterface::enableAndSetupUsbnicInterfaceESXi(bool*) { return 0xE000; }
ZEPESXiVirtualSwitchManager::ZEPESXiVirtualSwitchManager(std::string address) : m_address(address) {}
ZEPESXiVirtualSwitchManager::~ZEPESXiVirtualSwitchManager() {}
bool ZEPESXiVirtualSwitchManager::WaitForvSwitchConfigureByDaemon() { return false; }
