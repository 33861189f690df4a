/*
 * Gets the IPMI kernel modules in place through shell commands and later undoes only its own part.
 * The probe records which modules were there beforehand; loading fills the gaps, and release
 * unloads just those gaps, so the presence flags must keep their values from before the load.
 * Success is remembered until a release, which spares later calls the probing.
 */
#include "DriverManager.h"

#include <cstdlib>
#include <string>

namespace {

const NUVString strLsmod("lsmod ", NUVString::NUV_ENCODING_UTF8);
const NUVString strModprobe("modprobe ", NUVString::NUV_ENCODING_UTF8);
const NUVString strRmmod("rmmod ", NUVString::NUV_ENCODING_UTF8);
const NUVString strGrep("grep ", NUVString::NUV_ENCODING_UTF8);
const NUVString strPipe(" | ", NUVString::NUV_ENCODING_UTF8);
const NUVString strDevNull(" > /dev/null 2>&1 ", NUVString::NUV_ENCODING_UTF8);
const NUVString strDevIntf("ipmi_devintf", NUVString::NUV_ENCODING_UTF8);
const NUVString strMsgHndlr("ipmi_msghandler", NUVString::NUV_ENCODING_UTF8);
const NUVString strSI("ipmi_si", NUVString::NUV_ENCODING_UTF8);

// The module names are the fixed ones above; nothing from outside enters a
// command.
int RunShell(const NUVString& command)
{
    const std::string text = command.GetUTF8String();
    return ::system(text.c_str());
}

bool IsVMwareHost(unsigned int osName)
{
    return osName == NUVOperatingSystemVersion::NUV_OS_VMWARE_ESXI ||
           osName == NUVOperatingSystemVersion::NUV_OS_VMWARE_ESX;
}

}  // namespace

DriverManager::DriverManager()
    : m_bDevIntfPresent(false),
      m_bMsgHandlerPresent(false),
      m_bSIPresent(false),
      m_bDone(false),
      m_bLoadedByThis(false)
{
}

DriverManager::~DriverManager()
{
    ReleaseIPMIDriver();
}

int DriverManager::IsDriverAvailable(NUVString module)
{
    // The pipeline's status is that of grep, so 0 means a match. For ipmi_si the shell gets "lsmod
    // | grep ipmi_si > /dev/null 2>&1 ".
    return RunShell(strLsmod + strPipe + strGrep + module + strDevNull);
}

int DriverManager::LoadDriver(NUVString module)
{
    return RunShell(strModprobe + module + strDevNull);
}

int DriverManager::ReleaseDriver(NUVString module)
{
    return RunShell(strRmmod + module + strDevNull);
}

unsigned int DriverManager::IsIPMIDriverAvailable()
{
    if (m_bDone) return 0;
    m_environment.Initialize();
    if (IsVMwareHost(m_environment.GetOSName())) return 0;
    m_bMsgHandlerPresent = IsDriverAvailable(strMsgHndlr) == 0;
    m_bDevIntfPresent = IsDriverAvailable(strDevIntf) == 0;
    m_bSIPresent = IsDriverAvailable(strSI) == 0;
    if (m_bMsgHandlerPresent && m_bDevIntfPresent && m_bSIPresent) {
        m_bDone = true;
        return 0;
    }
    unsigned int result = LoadIPMIDriver();
    // m_bDone stays false after a failure, so the next call probes and loads again.
    if (result != 0) return result;
    m_bDone = true;
    return 0;
}

unsigned int DriverManager::LoadIPMIDriver()
{
    // Set before the first modprobe, so that a partly successful load is also unloaded on release.
    m_bLoadedByThis = true;
    int msgHandlerStatus = 0;
    int devIntfStatus = 0;
    if (!m_bMsgHandlerPresent) msgHandlerStatus = LoadDriver(strMsgHndlr);
    if (!m_bDevIntfPresent) devIntfStatus = LoadDriver(strDevIntf);
    if (m_bSIPresent) return 0;
    int siStatus = LoadDriver(strSI);
    // One success or one module already present is enough to go on: with ipmi_msghandler present
    // and the other two loads failing, the result is still 0.
    const bool allFailed = !m_bMsgHandlerPresent && !m_bDevIntfPresent && msgHandlerStatus != 0 &&
                           devIntfStatus != 0 && siStatus != 0;
    return allFailed ? 1 : 0;
}

unsigned int DriverManager::ReleaseIPMIDriver()
{
    if (m_bLoadedByThis &&
        m_environment.GetOSName() != NUVOperatingSystemVersion::NUV_OS_VMWARE_ESXI) {
        // ipmi_si and ipmi_devintf depend on ipmi_msghandler, and rmmod refuses a module in use,
        // so the handler goes last.
        if (!m_bSIPresent) ReleaseDriver(strSI);
        if (!m_bDevIntfPresent) ReleaseDriver(strDevIntf);
        if (!m_bMsgHandlerPresent) ReleaseDriver(strMsgHndlr);
        // Back to the unprobed state: a second release, such as the destructor's, does nothing,
        // and the next availability call probes afresh.
        m_bDevIntfPresent = false;
        m_bMsgHandlerPresent = false;
        m_bSIPresent = false;
        m_bDone = false;
        m_bLoadedByThis = false;
    }
    return 0;
}
