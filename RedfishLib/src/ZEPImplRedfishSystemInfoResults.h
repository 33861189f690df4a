// Result objects of the system-information queries.
#ifndef ZEP_IMPL_REDFISH_SYSTEM_INFO_RESULTS_H
#define ZEP_IMPL_REDFISH_SYSTEM_INFO_RESULTS_H

#include <string>

#include "zep_redfish_services.h"

// One class serves both QV queries: the attribute query fills only the
// system identifier, the service query only the status.
class ZEPImplRedfishQVAttribute : public IZEPRedfishQVAttributeInfo {
public:
    ZEPImplRedfishQVAttribute(const std::string& systemId, const std::string& qvStatus);
    ~ZEPImplRedfishQVAttribute() override;

    std::string GetSystemID() const override;
    std::string GetQVServiceStatus() const override;

private:
    std::string m_systemId;
    std::string m_qvServiceStatus;
};

class ZEPImplRedfishkMOTEInfo : public IZEPRedfishkMOTEInfo {
public:
    explicit ZEPImplRedfishkMOTEInfo(const std::string& firmwareVersion);
    ~ZEPImplRedfishkMOTEInfo() override;

    std::string GetFirmwareVersion() const override;

private:
    std::string m_firmwareVersion;
};

#endif
