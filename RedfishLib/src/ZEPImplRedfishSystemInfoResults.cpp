// Result objects of the system-information queries.
#include "ZEPImplRedfishSystemInfoResults.h"

// Both classes keep their own copies of the strings given at construction and have no setters;
// each getter returns a further copy, so a caller may change what it received without affecting
// the object.
ZEPImplRedfishQVAttribute::ZEPImplRedfishQVAttribute(const std::string& systemId,
                                                     const std::string& qvStatus)
    : m_systemId(systemId), m_qvServiceStatus(qvStatus)
{
}

ZEPImplRedfishQVAttribute::~ZEPImplRedfishQVAttribute() {}

std::string ZEPImplRedfishQVAttribute::GetSystemID() const
{
    return m_systemId;
}

std::string ZEPImplRedfishQVAttribute::GetQVServiceStatus() const
{
    return m_qvServiceStatus;
}

ZEPImplRedfishkMOTEInfo::ZEPImplRedfishkMOTEInfo(const std::string& firmwareVersion)
    : m_firmwareVersion(firmwareVersion)
{
}

ZEPImplRedfishkMOTEInfo::~ZEPImplRedfishkMOTEInfo() {}

std::string ZEPImplRedfishkMOTEInfo::GetFirmwareVersion() const
{
    return m_firmwareVersion;
}
