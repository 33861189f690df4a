// Hardware-access layer (MERV) installation and loading, the usb_storage
// module handling and the VMware host tests of the Linux implementation.
#include "zep_platform.h"

#include "ShellQuote.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#define PLATFORM_LOG(text) CLogger::GetInstance()->log(__FILE__, __LINE__, (text))

// Number of InstallMerv calls not yet matched by UninstallMerv; static, so shared by all objects
// of the class.
int CLinuxImpl::nMERVInstallRefCount = 0;
// Set when the first InstallMerv finds the library already in place; UninstallMerv then leaves it
// there.
bool CLinuxImpl::bMERVAlreadyInstalled = false;
// While set, isUSBblocklisted answers from bUSBDriverNotLoaded instead of probing again.
bool CLinuxImpl::bUSBBlocklistCheckDone = false;
bool CLinuxImpl::bUSBDriverNotLoaded = false;
// Set only when modprobe was run here and lsmod then showed the module; it is what allows
// unloadUSB to remove it.
bool CLinuxImpl::bUSBDriverLoadedByWEX = false;

namespace {
// Both directories end in a slash because the library name is appended directly.
const char* const kMervLibDir = "/opt/zarn/wex64/lib/";
const char* const kMervLibDirESXi = "/scratch/opt/zarn/wex/lib/";
const char* const kMervLib = "libkelnor.so";
const char* const kMervLib64 = "libkelnor64.so";
const char* const kInstallScript = "/wexorvaneinstall.sh";
const char* const kESXReleaseFile = "/etc/vmware-release";
constexpr size_t kReleaseLineMax = 1023;

// The status of the pipeline is that of grep, so system returns 0 exactly when a matching line is
// found.
const char* const kLsmodUsb = "lsmod | grep usb_storage  > /dev/null 2>&1";
const char* const kModprobeUsb = "modprobe usb_storage  > /dev/null 2>&1";
const char* const kRmmodUsb = "rmmod usb_storage  > /dev/null 2>&1";
// The bracket accepts both spellings, usb-storage.ko and usb_storage.ko, and the shell fills in
// the running kernel's release.
const char* const kBuiltinUsb =
    "grep -i \"usb[-_]storage.ko\" /lib/modules/$(uname -r)/modules.builtin  > /dev/null 2>&1";
// With the one-second sleep after each failure, unloadUSB spends at least 59 seconds before it
// gives up.
constexpr int kRmmodAttempts = 59;

// The install script next to the calling program's executable, quoted as one
// shell word, followed by its action.
std::string mervScriptCommand(CLinuxImpl& impl, const char* action)
{
    // The directory already ends in a slash and the script name starts with one; the doubled slash
    // counts as one in a path. Quoting keeps a directory with spaces together as one word.
    return zep::ShellQuote(impl.getCurrentProcessDirectory() + kInstallScript) + " " + action;
}
}  // namespace

bool CLinuxImpl::isESXiSystem()
{
    struct utsname name {};
    if (uname(&name) != 0)
        return false;
    return strcasecmp(name.sysname, "VMkernel") == 0;
}

bool CLinuxImpl::isESXSystem()
{
    // Without the release file the answer is false at once; with it, the text still has to name a
    // known version.
    struct stat info {};
    if (stat(kESXReleaseFile, &info) != 0)
        return false;

    std::string line;
    std::ifstream release(kESXReleaseFile);
    if (release.is_open()) {
        char c;
        // Takes the first line only, cut at 1023 characters.
        while (line.size() < kReleaseLineMax && release.get(c) && c != '\n')
            line += c;
    }
    // The patterns below are lower case, so the line is folded first. The lambda takes unsigned
    // char because tolower is undefined for negative values other than EOF.
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    if (line.find("vmware esx server 3") != std::string::npos) {
        PLATFORM_LOG("getLinuxOSVer: ESX 3 Found");
        return true;
    }
    // A line starting "VMware ESX 4.0" becomes "vmware esx 4.0" and matches the shorter pattern,
    // which covers 4.1 as well.
    if (line.find("vmware esx 4.1") != std::string::npos ||
        line.find("vmware esx 4") != std::string::npos) {
        PLATFORM_LOG("getLinuxOSVer: ESX 4 Found");
        return true;
    }
    PLATFORM_LOG("getLinuxOSVer: Unrecognized VMWare Found");
    return false;
}

bool CLinuxImpl::isMERVInstalled()
{
    const std::string dir = isESXiSystem() ? kMervLibDirESXi : kMervLibDir;
    // The test is a real load, so a file that is present but cannot be loaded counts as not
    // installed. The handle is given back below, since only the answer is wanted.
    void* handle = LoadLibrary(dir + kMervLib);
    PLATFORM_LOG("Load library using " + dir + kMervLib);
    if (handle == nullptr) {
        handle = LoadLibrary(dir + kMervLib64);
        if (handle == nullptr)
            return false;
    }
    PLATFORM_LOG("MERV is installed in the system");
    FreeLibrary(handle);
    return true;
}

bool CLinuxImpl::isPLOVMERVInstalled()
{
    // Bare names, so dlopen searches its usual library paths instead of the fixed directory that
    // isMERVInstalled uses.
    void* handle = LoadLibrary(kMervLib);
    if (handle == nullptr)
        handle = LoadLibrary(kMervLib64);
    if (handle == nullptr)
        return false;
    FreeLibrary(handle);
    return true;
}

void* CLinuxImpl::LoadMervLibrary(const std::string& name)
{
    const std::string dir = isESXiSystem() ? kMervLibDirESXi : kMervLibDir;
    // The fixed directory goes first, so a copy there wins over one on the library search path.
    // The caller owns the returned handle and gives it back through FreeLibrary.
    if (void* handle = LoadLibrary(dir + name))
        return handle;
    PLATFORM_LOG("LoadMervLibrary: Unable to Load " + name + " from " + dir);
    if (void* handle = LoadLibrary(name))
        return handle;
    PLATFORM_LOG("LoadMervLibrary: Unable to Load " + name + " from " + "PLOV");
    return nullptr;
}

int CLinuxImpl::InstallMerv()
{
    // Only the call that raises the count from 0 to 1 does any work. The count goes up before the
    // outcome is known, so a call that returns 1 is counted too.
    const int previous = nMERVInstallRefCount++;
    if (previous != 0)
        return 0;

    // Recorded before the script runs, so that UninstallMerv can tell a library that was there
    // before from one installed here.
    bMERVAlreadyInstalled = isMERVInstalled();
    if (bMERVAlreadyInstalled)
        return 0;

    PLATFORM_LOG("InstallMerv: Custom Merv Not Already Present");
    const std::string command = mervScriptCommand(*this, "install");
    PLATFORM_LOG("Executimg command: " + command);
    if (ExecuteCmd(command, false, 0) == 0) {
        PLATFORM_LOG("InstallMerv: Custome Merv Installed Successfully");
        return 0;
    }
    PLATFORM_LOG("InstallMerv: Merv Installation Failed");
    // A failed script is still reported as success when a library can be loaded by its bare name.
    if (isPLOVMERVInstalled()) {
        PLATFORM_LOG("InstallMerv: Found PLOV Merv");
        return 0;
    }
    PLATFORM_LOG("InstallMerv: PLOV Merv Not Present");
    return 1;
}

int CLinuxImpl::UninstallMerv()
{
    --nMERVInstallRefCount;
    // Other installs remaining, or a layer that was there before the
    // install, leave nothing to run; that too is a successful uninstall.
    if (nMERVInstallRefCount == 0 && !bMERVAlreadyInstalled &&
        ExecuteCmd(mervScriptCommand(*this, "uninstall"), false, 0) != 0)
        return 1;
    PLATFORM_LOG("UninstallMerv: Merv Uninstalled Successfully");
    return 0;
}

bool CLinuxImpl::isUSBStorageStaticallyLinked()
{
    PLATFORM_LOG(" CLinuxImpl::isUSBStorageStaticallyLinked Start");
    // A driver built into the kernel is not a loadable module, so isUSBblocklisted needs no lsmod
    // or modprobe for it.
    if (system(kBuiltinUsb) == 0) {
        PLATFORM_LOG("CLinuxImpl::isUSBStorageStaticallyLinked usb_storage is built with kernel");
        return true;
    }
    PLATFORM_LOG(" CLinuxImpl::isUSBStorageStaticallyLinked End");
    return false;
}

// True when usb_storage is not loaded and could not be loaded. This is more than a query: the
// first check may load the module, which unloadUSB later takes out again.
bool CLinuxImpl::isUSBblocklisted()
{
    PLATFORM_LOG(" CLinuxImpl::isUSBblocklisted Start");
    if (isESXiSystem() || isESXSystem()) {
        PLATFORM_LOG(" CLinuxImpl::Skipping USB blocklisting check for ESXi and ESX");
        return false;
    }
    if (isUSBStorageStaticallyLinked())
        return false;

    // The cached answer comes after the host and built-in tests, so those two run on every call.
    if (bUSBBlocklistCheckDone) {
        PLATFORM_LOG(" CLinuxImpl::isUSBblocklisted check has already been performed earlier.");
        PLATFORM_LOG(" CLinuxImpl::isUSBblocklisted End");
        return bUSBDriverNotLoaded;
    }

    PLATFORM_LOG(" CLinuxImpl::isUSBblocklisted check is being done for the first time.");
    static const char* const kNotLoaded =
        "CLinuxImpl::isUSBblocklisted usb_storage module is not loaded. Attempt to load it was "
        "unsuccessful.";
    // A module already present leaves bUSBDriverLoadedByWEX false, so unloadUSB will not remove
    // it.
    if (system(kLsmodUsb) == 0) {
        PLATFORM_LOG("CLinuxImpl::isUSBblocklisted usb_storage module is already present.");
    } else if (system(kModprobeUsb) != 0) {
        PLATFORM_LOG(kNotLoaded);
        bUSBDriverNotLoaded = true;
    } else if (system(kLsmodUsb) == 0) {
        // A successful modprobe alone is not taken as proof; the module also has to appear in
        // lsmod.
        PLATFORM_LOG("CLinuxImpl::isUSBblocklisted loading usb_storage module is successful.");
        bUSBDriverLoadedByWEX = true;
    } else {
        PLATFORM_LOG(kNotLoaded);
        bUSBDriverNotLoaded = true;
    }

    PLATFORM_LOG(" CLinuxImpl::isUSBblocklisted End");
    bUSBBlocklistCheckDone = true;
    return bUSBDriverNotLoaded;
}

void CLinuxImpl::unloadUSB()
{
    PLATFORM_LOG(" CLinuxImpl::unloadUSB Start");
    // A module that was loaded before the check belongs to the system and stays.
    if (!bUSBDriverLoadedByWEX) {
        PLATFORM_LOG(" CLinuxImpl::unloadUSB is not required.");
    } else {
        PLATFORM_LOG(" CLinuxImpl::unloadUSB usb module need be unloaded");
        for (int attempt = 0; attempt < kRmmodAttempts; ++attempt) {
            // rmmod fails while the module is in use, hence the repeated attempts with a pause
            // between them.
            if (system(kRmmodUsb) == 0) {
                PLATFORM_LOG("CLinuxImpl::unloadUSB unloading usb module is successful.");
                break;
            }
            sleep(1);
            PLATFORM_LOG("CLinuxImpl::unloadUSB unloading usb module is not successful.");
        }
    }
    PLATFORM_LOG(" CLinuxImpl::unloadUSB End");
    // Clearing the flags makes the next isUSBblocklisted probe the module again instead of using
    // the cached answer.
    bUSBDriverLoadedByWEX = false;
    bUSBBlocklistCheckDone = false;
    bUSBDriverNotLoaded = false;
}
