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
    // stops at INT_MAX instead of overflowing. Objects used on different
    // threads query at the same time, so the count is read and updated
    // atomically.
    int count = __atomic_load_n(&m_iHostOSFuncCall, __ATOMIC_SEQ_CST);
    while (count < INT_MAX &&
           !__atomic_compare_exchange_n(&m_iHostOSFuncCall, &count, count + 1, true,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return m_pSingletonQueryHostOS;
}

bool ZEPSingletonQueryHostOS::IsESXiKernel()
{
    if (__atomic_load_n(&m_iHostOSFuncCall, __ATOMIC_SEQ_CST) > 1) return m_bIsESXi;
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
