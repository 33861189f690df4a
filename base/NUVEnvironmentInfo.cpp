// Operating-system identification: VMware ESX by its release file, VMware
// ESXi by the uname system name.
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "nuv_base.h"

// Finds out which of two VMware systems the process runs on and hands the result out as numeric
// codes. NUVEnvironmentInfo::Initialize creates one version object, whose own Initialize checks
// the release file and then the kernel name. That detection sets only mOSName; the other codes and
// the version numbers keep the zeros from the constructor. Until NUVEnvironmentInfo::Initialize
// has run, the getters return 0 and GetOSVersion returns null.
const char* szESXiKernel = "VMkernel";

namespace {

// The release file of classic ESX.
const std::string strESXVerFile("/etc/vmware-release");

const char kESXMarker[] = "VMware ESX";

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

// True when the first line of the release file (at most 1023 characters)
// holds the ESX marker.
bool releaseFileNamesESX()
{
    struct stat info;
    if (::stat(strESXVerFile.c_str(), &info) != 0) return false;
    std::unique_ptr<FILE, FileCloser> file(::fopen(strESXVerFile.c_str(), "r"));
    if (!file) return false;
    char line[1024];
    std::memset(line, 0, sizeof(line));
    // An empty file or a read error gives no line and counts as no match.
    if (std::fgets(line, sizeof(line), file.get()) == nullptr) return false;
    return std::strstr(line, kESXMarker) != nullptr;
}

}  // namespace

// ---- NUVOperatingSystemVersion ----------------------------------------------

NUVOperatingSystemVersion::NUVOperatingSystemVersion()
    : mOSName(0),
      mOSArch(0),
      mOSType(0),
      mOSVendorName(0),
      mMajor(0),
      mMinor(0),
      mBuild(0),
      mRevision(0)
{
}

NUVOperatingSystemVersion::~NUVOperatingSystemVersion() {}

// ---- NUVLXOperatingSystemVersion ----------------------------------------------

NUVLXOperatingSystemVersion::NUVLXOperatingSystemVersion() {}

NUVLXOperatingSystemVersion::~NUVLXOperatingSystemVersion() {}

int NUVLXOperatingSystemVersion::Initialize()
{
    if (releaseFileNamesESX()) mOSName = NUV_OS_VMWARE_ESX;

    struct utsname name;
    if (::uname(&name) != 0) return 0;
    const char* kernel = szESXiKernel;
    // Runs after the release file test, so a match here replaces NUV_OS_VMWARE_ESX. The whole name
    // must match, case ignored: "vmkernel" counts, "VMkernel2" does not. With neither match
    // mOSName stays 0.
    if (kernel != nullptr && ::strcasecmp(name.sysname, kernel) == 0) mOSName = NUV_OS_VMWARE_ESXI;
    return 0;
}

NUVString NUVLXOperatingSystemVersion::GetVersion()
{
    std::ostringstream text;
    text << mMajor << "." << mMinor << "." << mBuild << "." << mRevision << "-"
         << mVersionSuffix.GetUTF8String();
    return NUVString(text.str().c_str(), NUVString::NUV_ENCODING_UTF8);
}

NUVString NUVLXOperatingSystemVersion::GetVendorVersion()
{
    mVendorVersion = NUVString("6.5", NUVString::NUV_ENCODING_UTF8);
    return mVendorVersion;
}

// ---- NUVEnvironmentInfo ---------------------------------------------------------

NUVEnvironmentInfo::NUVEnvironmentInfo() {}

NUVEnvironmentInfo::~NUVEnvironmentInfo()
{
    mOSVersion.reset();
}

bool NUVEnvironmentInfo::Initialize()
{
    // A repeated call keeps the first result: nothing is detected again, and pointers from
    // GetOSVersion stay valid.
    if (mOSVersion) return true;
    // The pointer is stored before the detection runs, and only once the
    // object exists.
    mOSVersion.reset(new NUVLXOperatingSystemVersion());
    mOSVersion->Initialize();
    return true;
}

unsigned int NUVEnvironmentInfo::GetOSName()
{
    return mOSVersion ? mOSVersion->mOSName : 0;
}

unsigned int NUVEnvironmentInfo::GetOSArch()
{
    return mOSVersion ? mOSVersion->mOSArch : 0;
}

unsigned int NUVEnvironmentInfo::GetOSType()
{
    return mOSVersion ? mOSVersion->mOSType : 0;
}

unsigned int NUVEnvironmentInfo::GetOSVendorName()
{
    return mOSVersion ? mOSVersion->mOSVendorName : 0;
}

// The caller only borrows the pointer: mOSVersion keeps ownership and frees the object with this
// NUVEnvironmentInfo.
NUVOperatingSystemVersion* NUVEnvironmentInfo::GetOSVersion()
{
    return mOSVersion.get();
}
