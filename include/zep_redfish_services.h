// libzepredfish: service and result interfaces.
#ifndef ZEP_REDFISH_SERVICES_H
#define ZEP_REDFISH_SERVICES_H

#include <string>

#include "zep_redfish.h"

// ===========================================================================
// Software update, update job message and system actions
// ===========================================================================

// The last message a kind-1 update job reported. The caller owns the object
// it receives from IZEPRedfishSoftwareUpdate::InstallPackage and deletes it.
class IZEPRedfishUpdateJobMessage {
public:
    virtual ~IZEPRedfishUpdateJobMessage() {}
    virtual std::string GetJobMessage() const = 0;
    virtual std::string GetJobMessageID() const = 0;
};

// Pushes an update package to the management controller and follows the
// job (kind 1) or task (kind 2) it starts until it ends. Made by
// API_ZEP_REDFISH::CreateRedfishUpdateIF.
class IZEPRedfishSoftwareUpdate {
public:
    virtual ~IZEPRedfishSoftwareUpdate() {}
    // The kMOTE road whatever the controller kind; 0 when the job completed
    // with status OK.
    virtual int InstallPackage(const char* path) = 0;
    // Establishes the controller kind and takes its road. For kind 1 a new
    // job message object goes to *message (also when the update failed);
    // with a null |message| the update runs and no message is handed out.
    virtual int InstallPackage(const char* path, IZEPRedfishUpdateJobMessage** message) = 0;
    // Waits until the controller answers again after a reset.
    virtual int WaitForkMOTEReset(bool host, int) = 0;
    // The system lockdown state, over IPMI on the host.
    virtual int GetLockDownStatus(bool host, bool* locked) = 0;
};

// Host restart and job-queue clearing on the kMOTE controller. Made by
// API_ZEP_REDFISH::CreateRedfishSystemActionIF.
class IZEPRedfishSystemAction {
public:
    virtual ~IZEPRedfishSystemAction() {}
    // "ForceRestart" of the computer system.
    virtual int Reboot() = 0;
    // Deletes every "FirmwareUpdate" job of the controller's job queue;
    // 0xE011 when at least one of them could not be deleted.
    virtual int ClearkMOTEJobQueue() = 0;
};

// "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset"
extern const char* REDFISH_V1_SYSTEM_RESET_URL;
// "/redfish/v1/Managers/kMOTE.Embedded.1/Jobs"
extern const char* REDFISH_V1_kMOTE_JOBS_URL;

// ===========================================================================
// End of software update, update job message and system actions
// ===========================================================================

#endif  // ZEP_REDFISH_SERVICES_H
