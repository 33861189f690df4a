// Placeholder bodies so the library links while the Linux channel is written.
#include "ZEPImplUsbnicInterface.h"

int ZEPImplUsbnicInterface::enableUsbnic(bool*) { return 0xE003; }
int ZEPImplUsbnicInterface::enableAndSetupUsbnicInterface(bool*) { return 0xE003; }
int ZEPImplUsbnicInterface::getkMOTENicIndex(int, int*) { return 0xE003; }
int ZEPImplUsbnicInterface::GetInterfaceIndexByName() { return 0xE003; }
int ZEPImplUsbnicInterface::GetInterfaceNameByIndex() { return 0xE003; }
int ZEPImplUsbnicInterface::setupHostUsbnicInterface() { return 0xE003; }
int ZEPImplUsbnicInterface::bringInterfaceUP() { return 0xE003; }
int ZEPImplUsbnicInterface::setIPtoUsbnic(const std::string&, const std::string&) { return 0xE003; }
void ZEPImplUsbnicInterface::buildLinkLocal(const char*, char*) {}
