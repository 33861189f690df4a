// Process-wide host-OS query: is the library running on VMware ESXi?
#include <strings.h>
#include <sys/utsname.h>

#include <climits>
#include <new>

#include "zep_redfish.h"

const char* ESXiKernel = "VMkernel";

ZEPSingletonQueryHostOS* ZEPSingletonQueryHostOS::m_pSingletonQueryHostOS = nullptr;
int ZEPSingletonQueryHostOS::m_iHostOSFuncCall = 0;

ZEPSingletonQueryHostOS::ZEPSingletonQueryHostOS() : m_bIsESXi(false) {}

ZEPSingletonQueryHostOS::~ZEPSingletonQueryHostOS() {}

ZEPSingletonQueryHostOS* ZEPSingletonQueryHostOS::GetInstance()
{
    if (m_pSingletonQueryHostOS == nullptr)
        m_pSingletonQueryHostOS = new (std::nothrow) ZEPSingletonQueryHostOS();
    // Counts calls so that only the first query examines the host; the count
    // stops at INT_MAX instead of overflowing.
    if (m_iHostOSFuncCall < INT_MAX) ++m_iHostOSFuncCall;
    return m_pSingletonQueryHostOS;
}

bool ZEPSingletonQueryHostOS::IsESXiKernel()
{
    if (m_iHostOSFuncCall > 1) return m_bIsESXi;
    struct utsname name;
    if (uname(&name) != 0) return m_bIsESXi;
    if (strcasecmp(name.sysname, ESXiKernel) == 0) {
        m_bIsESXi = true;
        return true;
    }
    return m_bIsESXi;
}

void ZEPSingletonQueryHostOS::Release()
{
    if (m_pSingletonQueryHostOS != nullptr) {
        delete m_pSingletonQueryHostOS;
        m_pSingletonQueryHostOS = nullptr;
    }
}
