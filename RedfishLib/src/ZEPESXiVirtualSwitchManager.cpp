// Placeholder bodies so the library links while the virtual-switch commands
// are written.
#include "zep_esxi_vswitch.h"

bool ExecuteUserCommand(std::string, std::string&) { return false; }
bool ZEPESXiVirtualSwitchManager::ConfigureVirtualSwitch() { return false; }
bool ZEPESXiVirtualSwitchManager::AddPolicykMOTENetwork() { return false; }
bool ZEPESXiVirtualSwitchManager::CreateVMNicStatic() { return false; }
bool ZEPESXiVirtualSwitchManager::Cleanup() { return true; }
bool ZEPESXiVirtualSwitchManager::Setup() { return false; }
bool ZEPESXiVirtualSwitchManager::VerifyVMNicReSetup() { return false; }
bool ZEPESXiVirtualSwitchManager::WaitUSBNICMappedToOS() { return false; }
