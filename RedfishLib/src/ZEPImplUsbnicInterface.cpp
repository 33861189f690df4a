// Placeholder bodies so the library links while the USB network interface
// object is written.
#include "ZEPImplUsbnicInterface.h"

ZEPImplUsbnicInterface::ZEPImplUsbnicInterface(ZEPUsbnicIPMIHelper* helper)
    : m_pIPMIHelper(helper), m_bEnabledHere(false), m_iInterfaceIndex(0), m_bmcType(ZEP_BMC_OPENBMC) {}
ZEPImplUsbnicInterface::~ZEPImplUsbnicInterface() {}
int ZEPImplUsbnicInterface::Enable(std::string*) { return 0xE000; }
int ZEPImplUsbnicInterface::Disable() { return 0xE000; }
int ZEPImplUsbnicInterface::IsEnabled(bool*) { return 0xE000; }
int ZEPImplUsbnicInterface::isEnabled(bool*) { return 1; }
int ZEPImplUsbnicInterface::getIPAddr(std::string*) { return 1; }
int ZEPImplUsbnicInterface::setUsbnicState(bool) { return 1; }
int ZEPImplUsbnicInterface::localEnable(bool*) { return 1; }
ZEPInterfaceNameFactory::ZEPInterfaceNameFactory() : m_name("kmote") {}
int ZEPInterfaceNameFactory::GetInterfaceName(std::string& name) { name = m_name; return 0; }
