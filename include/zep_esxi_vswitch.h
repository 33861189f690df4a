// libzepredfish: the ESXi host side of the USB network channel.
//
// ZEPESXiVirtualSwitchManager hands the host set-up to the host daemon
// (request and completion files) and offers the esxcli / esxcfg-vmknic
// sequences that build the virtual switch "vSwitchkMOTEvusb" with uplink
// "vusb0", port group "kMOTE Network" and a VMkernel interface with a static
// host address.
#ifndef ZEP_ESXI_VSWITCH_H
#define ZEP_ESXI_VSWITCH_H

#include <string>

// Runs command through the shell, appends what it prints to output (which is
// not cleared first) and is true exactly when it exits with status 0.
bool ExecuteUserCommand(std::string command, std::string& output);

class ZEPESXiVirtualSwitchManager {
public:
    // address: the controller's USB network interface address, dotted IPv4.
    explicit ZEPESXiVirtualSwitchManager(std::string address);
    ~ZEPESXiVirtualSwitchManager();

    // Writes the daemon's request file and waits for its completion file;
    // true when the daemon reported status 0.
    bool WaitForvSwitchConfigureByDaemon();

    bool ConfigureVirtualSwitch();
    bool AddPolicykMOTENetwork();
    bool CreateVMNicStatic();
    bool Cleanup();
    bool Setup();
    bool VerifyVMNicReSetup();
    bool WaitUSBNICMappedToOS();

private:
    std::string m_address;
};

#endif
