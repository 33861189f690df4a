// The IPMI kernel modules on Linux: probed with lsmod, loaded with modprobe,
// and unloaded again with rmmod when this object loaded them.
#ifndef NUV_IPMI_DRIVERMANAGER_H
#define NUV_IPMI_DRIVERMANAGER_H

#include "INUVIPMIDriverManager.h"
#include "nuv_base.h"

// On VMware ESX and ESXi nothing is probed or loaded.
class DriverManager : public INUVIPMIDriverManager {
public:
    DriverManager();
    // Unloads the modules this object loaded.
    ~DriverManager() override;

    unsigned int IsIPMIDriverAvailable() override;
    unsigned int ReleaseIPMIDriver() override;

    // Shell status of the probe, load and unload command for one module.
    int IsDriverAvailable(NUVString module);
    int LoadDriver(NUVString module);
    int ReleaseDriver(NUVString module);
    // Loads the missing modules; 1 only when every load was needed and
    // failed.
    unsigned int LoadIPMIDriver();

private:
    bool m_bDevIntfPresent;
    bool m_bMsgHandlerPresent;
    bool m_bSIPresent;
    bool m_bDone;
    bool m_bLoadedByThis;
    NUVEnvironmentInfo m_environment;
};

#endif
