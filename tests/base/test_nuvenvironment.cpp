// NUVEnvironmentInfo: ESX and ESXi detection through the simulated host's
// release file and uname.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "nuv_base.h"
#include "simhost.h"

namespace {

// Gives the null pointer a readable name in the tables: the release file is to be absent, which is
// a different case from an empty one.
const char* const kNoFile = nullptr;

void SetReleaseFile(const char* content)
{
    // The result of unlink is ignored on purpose of the null case: the file may already be absent,
    // and the state wanted afterwards is the same.
    const std::string path = simhost::HostPath("/etc/vmware-release");
    if (content == nullptr)
        unlink(path.c_str());
    else
        simhost::WriteFile(path, content);
}

// Builds a new object for every question. NUVEnvironmentInfo keeps its first result, so one object
// shared between cases would repeat the answer of the first case.
unsigned int Detect()
{
    NUVEnvironmentInfo info;
    EXPECT_TRUE(info.Initialize());
    return info.GetOSName();
}

struct DetectCase {
    const char* releaseFile;  // null: no file
    const char* systemName;
    unsigned int expected;
};

TEST(NUVEnvironmentInfo, DetectsESXAndESXi)
{
    // "VMware ESX" has 10 characters. After 1013 fillers it ends at character 1023, the last one
    // looked at; after 1014 it ends at 1024 and goes unnoticed.
    const std::string longLine = std::string(1013, 'x') + "VMware ESX\n";
    const std::string tooLong = std::string(1014, 'x') + "VMware ESX\n";
    // Two rules meet in this table. The release file yields 18 if its first line contains the
    // marker in exactly this case. The system name yields 19 if it equals the kernel name as a
    // whole, in any case, and this wins over a matching release file.
    const DetectCase cases[] = {
        {kNoFile, "Linux", 0},
        {"VMware ESX 4.1.0 (Kandinsky)\n", "Linux", 18},
        {"VMware ESX", "Linux", 18},
        {"Release: VMware ESXi 6.5\n", "Linux", 18},
        {"vmware esx 4.1\n", "Linux", 0},
        {"VMWARE ESX 4.1\n", "Linux", 0},
        {"First line\nVMware ESX 4.1\n", "Linux", 0},
        {"", "Linux", 0},
        {"\nVMware ESX\n", "Linux", 0},
        // The marker must lie wholly within the first 1023 characters.
        {longLine.c_str(), "Linux", 18},
        {tooLong.c_str(), "Linux", 0},
        {tooLong.c_str(), "VMkernel", 19},
        {kNoFile, "VMkernel", 19},
        {kNoFile, "vmkernel", 19},
        {kNoFile, "VMKERNEL", 19},
        {"VMware ESX 4.1\n", "VMkernel", 19},
        {"VMware ESX 4.1\n", "vMkErNeL", 19},
        {kNoFile, "VMkernel2", 0},
        {kNoFile, "VMker", 0},
    };
    for (const DetectCase& c : cases) {
        SetReleaseFile(c.releaseFile);
        simhost::SetSystemName(c.systemName);
        EXPECT_EQ(Detect(), c.expected)
            << "release file "
            << (c.releaseFile ? std::string(c.releaseFile).substr(0, 40) : "(none)")
            << ", system name " << c.systemName;
    }
}

TEST(NUVEnvironmentInfo, ReadsTheKernelNameEachTime)
{
    SetReleaseFile(kNoFile);
    simhost::SetSystemName("Linux");
    EXPECT_EQ(Detect(), 0u);
    // szESXiKernel is a global that is read at every detection, so replacing it takes effect at
    // once: "linux" now matches the system name "Linux". The old pointer has to be put back, or
    // later tests in the same process would compare with the wrong name. A null pointer simply
    // matches nothing.
    const char* saved = szESXiKernel;
    szESXiKernel = "linux";
    EXPECT_EQ(Detect(), 19u);
    szESXiKernel = nullptr;
    EXPECT_EQ(Detect(), 0u);
    szESXiKernel = saved;
    EXPECT_STREQ(szESXiKernel, "VMkernel");
}

TEST(NUVEnvironmentInfo, DetectsOnceAndKeepsItsObject)
{
    SetReleaseFile(kNoFile);
    simhost::SetSystemName("VMkernel");
    NUVEnvironmentInfo info;
    // Before Initialize there is no version object, and the getters answer 0 instead of reaching
    // through the null pointer.
    EXPECT_EQ(info.GetOSVersion(), nullptr);
    EXPECT_EQ(info.GetOSName(), 0u);

    EXPECT_TRUE(info.Initialize());
    NUVOperatingSystemVersion* version = info.GetOSVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(info.GetOSName(), 19u);
    EXPECT_EQ(info.GetOSArch(), 0u);
    EXPECT_EQ(info.GetOSType(), 0u);
    EXPECT_EQ(info.GetOSVendorName(), 0u);

    // The system changes; a second Initialize neither detects again nor
    // replaces the object.
    simhost::SetSystemName("Linux");
    EXPECT_TRUE(info.Initialize());
    // Comparing the pointers shows that one a caller obtained earlier stays valid across a second
    // Initialize.
    EXPECT_EQ(info.GetOSVersion(), version);
    EXPECT_EQ(info.GetOSName(), 19u);
}

TEST(NUVEnvironmentInfo, VersionTexts)
{
    SetReleaseFile("VMware ESX 4.1\n");
    simhost::SetSystemName("Linux");
    NUVEnvironmentInfo info;
    info.Initialize();
    // The fields checked below are reached through the derived class. A different object type
    // would make the cast null, and the assertion then ends the test before any access.
    auto* version = dynamic_cast<NUVLXOperatingSystemVersion*>(info.GetOSVersion());
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->mOSName, 18u);
    EXPECT_TRUE(version->mOSText.empty());
    EXPECT_EQ(version->GetVersion().GetUTF8String(), "0.0.0.0-");

    EXPECT_TRUE(version->mVendorVersion.empty());
    // The call stores its text in mVendorVersion, which was empty one line earlier, so the check
    // for emptiness has to come before it.
    EXPECT_EQ(version->GetVendorVersion().GetUTF8String(), "6.5");
    EXPECT_EQ(version->mVendorVersion.GetUTF8String(), "6.5");

    // GetVersion puts the text together from the fields at each call. Major 7, minor -1, revision
    // 12 and the suffix give "7.-1.0.12-" plus the suffix; the third number is the one left at 0,
    // and a negative value is printed as it is.
    version->mMajor = 7;
    version->mMinor = -1;
    version->mRevision = 12;
    version->mVersionSuffix = NUVString("u3\xC3\xA9", NUVString::NUV_ENCODING_UTF8);
    EXPECT_EQ(version->GetVersion().GetUTF8String(), "7.-1.0.12-u3\xC3\xA9");
}

TEST(NUVEnvironmentInfo, DetectionOnItsOwnAnswersZero)
{
    SetReleaseFile("VMware ESX\n");
    simhost::SetSystemName("Linux");
    NUVLXOperatingSystemVersion version;
    // The answer is 0 whichever system is found; the finding itself is in mOSName. Called directly
    // on the version object, Initialize detects anew each time, so the second call moves from 18
    // to 19.
    EXPECT_EQ(version.Initialize(), 0);
    EXPECT_EQ(version.mOSName, 18u);
    simhost::SetSystemName("VMkernel");
    EXPECT_EQ(version.Initialize(), 0);
    EXPECT_EQ(version.mOSName, 19u);
}

}  // namespace
