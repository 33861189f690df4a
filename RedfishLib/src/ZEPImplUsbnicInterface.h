// The host-to-controller USB network interface: switched on, inspected and
// switched off at the controller through the OEM IPMI channel, and set up on
// the host side by the Linux channel (netlink and interface ioctls) or the
// ESXi channel (hand-off to the host daemon).
#ifndef ZEP_IMPL_USBNIC_INTERFACE_H
#define ZEP_IMPL_USBNIC_INTERFACE_H

#include <string>

#include "zep_redfish.h"
#include "zep_redfish_services.h"

class ZEPUsbnicIPMIHelper;

class ZEPImplUsbnicInterface : public IZEPUsbnicInterface {
public:
    explicit ZEPImplUsbnicInterface(ZEPUsbnicIPMIHelper* helper);
    ~ZEPImplUsbnicInterface() override;

    int Enable(std::string* address) override;
    int Disable() override;
    int IsEnabled(bool* enabled) override;

    ZEPImplUsbnicInterface(const ZEPImplUsbnicInterface&) = delete;
    ZEPImplUsbnicInterface& operator=(const ZEPImplUsbnicInterface&) = delete;

    // Controller side, shared by both hosts.
    int isEnabled(bool* enabled);
    int getIPAddr(std::string* address);
    int setUsbnicState(bool on);
    int localEnable(bool* enabled);

    // Linux channel.
    int enableUsbnic(bool* state);
    int enableAndSetupUsbnicInterface(bool* state);
    int getkMOTENicIndex(int socket, int* index);
    int GetInterfaceIndexByName();
    int GetInterfaceNameByIndex();
    int setupHostUsbnicInterface();
    int bringInterfaceUP();
    int setIPtoUsbnic(const std::string& name, const std::string& address);
    void buildLinkLocal(const char* controllerAddress, char* hostAddress);

    // ESXi channel.
    int enableUsbnicESXi(bool* state);
    int setupHostUsbnicInterfaceESXi();
    int enableAndSetupUsbnicInterfaceESXi(bool* state);

private:
    ZEPUsbnicIPMIHelper* m_pIPMIHelper;  // process-wide, not owned
    bool m_bEnabledHere;                 // this object switched the interface on
    int m_iInterfaceIndex;               // host interface index
    std::string m_interfaceName;         // host interface name
    ZEP_BMC_TYPES m_bmcType;             // starts at 2; Linux reads it over IPMI
};

// Chooses the host-side interface name: "kmote", or "vmk1" on ESXi.
class ZEPInterfaceNameFactory {
public:
    ZEPInterfaceNameFactory();
    int GetInterfaceName(std::string& name);

private:
    std::string m_name;
};

#endif
