// The USB network channel on a VMware ESXi host: the controller's interface
// is switched on through the OEM IPMI channel when it is off, its address is
// read, and the host side is handed to the host daemon through a request
// file; the daemon answers with a completion file whose first word is its
// status.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ZEPESXiSupport.h"
#include "ZEPImplUsbnicInterface.h"
#include "zep_esxi_vswitch.h"

namespace {

const char kRequestFile[] = "/scratch/opt/zarn/zarn_wex/.USBNIC_EnableConfigFile.txt";
const char kCompletionFile[] = "/scratch/opt/zarn/zarn_wex/.USBNIC_EnableConfigFileCompleted.txt";

// The daemon's answer is looked for every 5 s, at most 60 times: a daemon
// that has not answered after 5 minutes is taken as absent.
const unsigned int kPollSeconds = 5;
const int kMaxPolls = 60;

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool writeRequest(const std::string& address, const std::string& host)
{
    FILE* file = fopen(kRequestFile, "w");
    if (file == nullptr) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error opening the config file");
        return false;
    }
    bool written =
        fprintf(file, "kMOTE_OS_PASSTHROUGH_IP=%s\n", address.c_str()) >= 0 && fflush(file) == 0;
    written = written && fprintf(file, "OS_MAPPED_STATIC_IP=%s\n", host.c_str()) >= 0 &&
              fflush(file) == 0;
    if (fclose(file) != 0) written = false;
    if (!written) API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error writing the config file");
    return written;
}

}  // namespace

ZEPDaemonCompletion ZEPReadDaemonCompletion(const char* path, long* status)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr) return ZEP_DAEMON_UNREADABLE;
    int c;
    do {
        c = getc(file);
    } while (c != EOF && isBlank(c));
    // The word is read up to one character past the longest status, so a
    // longer word is seen as such and never overruns the buffer.
    char word[4] = {0, 0, 0, 0};
    size_t length = 0;
    while (c != EOF && !isBlank(c) && length < 3) {
        word[length++] = static_cast<char>(c);
        c = getc(file);
    }
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) return ZEP_DAEMON_UNREADABLE;
    if (length == 0) return ZEP_DAEMON_NO_WORD;
    if (length > 2) return ZEP_DAEMON_UNREADABLE;
    // A whole decimal number: an optional sign and digits, nothing else (a
    // NUL byte inside the word ends the number early and is refused too).
    char* end = nullptr;
    const long value = strtol(word, &end, 10);
    if (end == word || static_cast<size_t>(end - word) != length) return ZEP_DAEMON_UNREADABLE;
    *status = value;
    return ZEP_DAEMON_STATUS;
}

ZEPESXiVirtualSwitchManager::ZEPESXiVirtualSwitchManager(std::string address) : m_address(address)
{
}

ZEPESXiVirtualSwitchManager::~ZEPESXiVirtualSwitchManager() {}

bool ZEPESXiVirtualSwitchManager::WaitForvSwitchConfigureByDaemon()
{
    std::string host;
    if (!ZEPESXiHostAddress(m_address, &host)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "USB-NIC address is not a usable IPv4 address; no request written");
        return false;
    }
    // An answer left from an earlier exchange must not answer this one.
    remove(kCompletionFile);
    if (!writeRequest(m_address, host)) return false;

    for (int poll = 1; poll <= kMaxPolls; ++poll) {
        sleep(kPollSeconds);
        struct stat info;
        if (stat(kCompletionFile, &info) != 0) continue;
        long status = 0;
        const ZEPDaemonCompletion answer = ZEPReadDaemonCompletion(kCompletionFile, &status);
        if (answer == ZEP_DAEMON_NO_WORD) continue;  // the daemon may still be writing it
        if (answer == ZEP_DAEMON_UNREADABLE) {
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                    "Status of the daemon's completion file is unreadable");
            remove(kCompletionFile);
            return false;
        }
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Satus of action performed by daemon %d",
                                static_cast<int>(status));
        remove(kCompletionFile);
        return status == 0;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "No status from the daemon after %d s; giving up",
                            static_cast<int>(kPollSeconds) * kMaxPolls);
    remove(kCompletionFile);
    return false;
}

int ZEPImplUsbnicInterface::enableUsbnicESXi(bool* state)
{
    bool enabled = false;
    int rc = isEnabled(&enabled);
    if (rc != 0) {
        if (state != nullptr) *state = enabled;
        return rc;
    }
    if (enabled) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "USB-NIC is already enabled. Checking for interface status - ESXi");
        ZEPInterfaceNameFactory names;
        names.GetInterfaceName(m_interfaceName);
        rc = setupHostUsbnicInterfaceESXi();
        if (rc == 0 && state != nullptr) *state = true;
        return rc;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Preparing to enable USB-NIC - ESXi");
    rc = enableAndSetupUsbnicInterfaceESXi(&enabled);
    if (state != nullptr) *state = enabled;
    return rc;
}

int ZEPImplUsbnicInterface::setupHostUsbnicInterfaceESXi()
{
    std::string address;
    if (getIPAddr(&address) != 0) return ZEP_ERR_USBNIC;
    ZEPESXiVirtualSwitchManager manager(address);
    if (!manager.WaitForvSwitchConfigureByDaemon()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error occured during check vSwitch and other details.");
        return ZEP_ERR_GENERIC;
    }
    return ZEP_SUCCESS;
}

int ZEPImplUsbnicInterface::enableAndSetupUsbnicInterfaceESXi(bool* state)
{
    bool enabled = false;
    int rc = 1;
    for (int count = 3; count >= 1; --count) {
        API_ZEP_REDFISH::dbgLog(
            __FILE__, __LINE__,
            "Trying to Enable USB-NIC via IPMI calls on ESXi with retry conunt: %d", count);
        rc = localEnable(&enabled);
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "IPMI ret value = %d", rc);
        if (rc == 0) break;
    }
    std::string address;
    if (getIPAddr(&address) != 0) return ZEP_ERR_USBNIC;
    ZEPESXiVirtualSwitchManager manager(address);
    if (!manager.WaitForvSwitchConfigureByDaemon()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error occurred for getting IP mapped to host OS from daemon.");
        return ZEP_ERR_GENERIC;
    }
    const int result = rc != 0 ? ZEP_ERR_HOST_NETWORK : ZEP_SUCCESS;
    if (state != nullptr) *state = enabled;
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Successfully enabled and configured vSwitch");
    return result;
}
