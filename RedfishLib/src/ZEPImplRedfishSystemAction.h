// The system-action object: host restart and clearing of the firmware-update
// jobs of the kMOTE controller's job queue.
#ifndef ZEP_IMPL_REDFISH_SYSTEM_ACTION_H
#define ZEP_IMPL_REDFISH_SYSTEM_ACTION_H

#include <sstream>
#include <string>

#include "zep_redfish.h"
#include "zep_redfish_services.h"

class ZEPImplRedfishSystemAction : public IZEPRedfishSystemAction {
public:
    explicit ZEPImplRedfishSystemAction(const ZEPRedfishConnection& connection);
    ~ZEPImplRedfishSystemAction() override;

    int Reboot() override;
    int ClearkMOTEJobQueue() override;

    std::string createPostFieldsForReboot();
    int DeletekMOTEJobQueueURLs(std::stringstream* body);

    ZEPImplRedfishSystemAction(const ZEPImplRedfishSystemAction&) = delete;
    ZEPImplRedfishSystemAction& operator=(const ZEPImplRedfishSystemAction&) = delete;

private:
    ZEPRedfishSocketInfo m_socketInfo;
    ZEPRedfishAuthentication m_authentication;
};

#endif
