/*
 * Forms the library's entry points: checks that an IPMI driver is available, sets up the calling
 * thread's session and passes requests to it. Sessions are fetched from the process-wide handler
 * on every call, so Release ends only the calling thread's session, while a default configuration
 * or file name given to Initialize is shared by the process. IPMIRequest needs no earlier
 * Initialize on its thread, because a session sets itself up on its first command.
 */
#include "CNUVIPMICommandData.h"
#include "DriverManager.h"
#include "NUVIPMIResults.h"
#include "NUVIPMISessionHandler.h"
#include "nuv_ipmi.h"
#include "zep_platform.h"

NUVIPMIInterfaceImpl::NUVIPMIInterfaceImpl() {}

NUVIPMIInterfaceImpl::~NUVIPMIInterfaceImpl()
{
    // Sessions end before the logger does, so the logger is still up while their device handles
    // close.
    NUVIPMISessionHandler::DestroyInstance();
    NUVLogger::Terminate();
}

void NUVIPMIInterfaceImpl::InitializeNUVLogger()
{
    NUVFile marker(NUVString(strEnableLogFileName.c_str(), NUVString::NUV_ENCODING_UTF8));
    // The marker file is the switch: without it no logger is set up.
    if (!marker.Exists()) return;
    NUVLoggingOptions options;
    options.SetNumberOfSupportedLevels(5);
    options.SetNumberOfLevelsToShowInUserLog(5);
    options.SetApplicationName(NUVString("NUVIPMILibrary", NUVString::NUV_ENCODING_UTF8));
    options.SetUserLogFile(NUVFile(NUVString("nuvipmi.log", NUVString::NUV_ENCODING_UTF8)));
    options.SetInternalLogFile(
        NUVFile(NUVString("nuvipmi_internal.log", NUVString::NUV_ENCODING_UTF8)));
    // IPMI access works without the log.
    NUVLogger::Initialize(options);
}

unsigned int NUVIPMIInterfaceImpl::Initialize(const _NUVIPMIConfiguration* configuration)
{
    InitializeNUVLogger();
    // The manager unloads what it loaded when it goes out of scope, after
    // the session has opened the device (modules in use stay loaded).
    DriverManager driverManager;
    unsigned int result = driverManager.IsIPMIDriverAvailable();
    if (result != NUVIPMI_RESULT_SUCCESS) return result;
    NUVIPMISessionHandler* handler = NUVIPMISessionHandler::GetInstance();
    // The default is stored before the session is set up, since the session copies it at that
    // moment.
    if (configuration != nullptr) handler->SetApplicationDefaultConfiguration(configuration);
    if (!handler->GetSession()->Initialize(nullptr)) result = NUVIPMI_RESULT_NO_DEVICE;
    return result;
}

unsigned int NUVIPMIInterfaceImpl::Initialize(NUVString fileName)
{
    NUVIPMISessionHandler::GetInstance()->GetSession()->SetConfigurationFileName(fileName);
    return Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr));
}

unsigned int NUVIPMIInterfaceImpl::IPMIRequest(_NUVIPMICommandData* request)
{
    if (request == nullptr) return NUVIPMI_RESULT_NO_DEVICE;
    CNUVIPMICommandData command(request);
    return NUVIPMISessionHandler::GetInstance()->GetSession()->ProcessCommand(command);
}

bool NUVIPMIInterfaceImpl::Release()
{
    NUVIPMISessionHandler::GetInstance()->ReleaseSession();
    return true;
}
