// The library's entry points: Initialize, Finalize and the library state.
#include "ZEPCurlCommon.h"
#include "ZEPFactorySupport.h"
#include "ZEPUsbnicIPMIHelper.h"
#include "zep_platform.h"
#include "zep_redfish.h"

pthread_mutex_t ZEP_redfish_api_pthread_mutex = PTHREAD_MUTEX_INITIALIZER;
// Guards the creation of the process-wide OEM IPMI channel.
pthread_mutex_t ZEP_ipmi_instance_api_pthread_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace API_ZEP_REDFISH {

// True between a successful Initialize and the next Finalize; guarded by
// ZEP_redfish_api_pthread_mutex.
static bool libInitStatus = false;

int Initialize(const ZEPRedfishLibInitParam& param)
{
    ZEPMutexLock lock(ZEP_redfish_api_pthread_mutex);
    if (libInitStatus) return ZEP_ERR_GENERIC;

    // Only the first open in the process counts; whether the log opened does
    // not change the outcome. A null path runs without a log, like "".
    const char* path = param.logFilePath != nullptr ? param.logFilePath : "";
    CLogger::GetInstance()->Initialize(std::string(path));

    const int rc = ZEPCurlCommon::LoadLibraryAPI();
    if (rc == ZEP_SUCCESS) libInitStatus = true;
    return rc;
}

int Finalize()
{
    ZEPMutexLock lock(ZEP_redfish_api_pthread_mutex);

    // The process-wide OEM IPMI channel goes, and with it the IPMI access
    // interface, every IPMI session with its device handle and the IPMI log.
    // Every object that uses the channel must be deleted before.
    ZEPUsbnicIPMIHelper::Delete();

    libInitStatus = false;
    return ZEP_SUCCESS;
}

}  // namespace API_ZEP_REDFISH

bool ZEPIsLibraryInitialized()
{
    return API_ZEP_REDFISH::libInitStatus;
}
