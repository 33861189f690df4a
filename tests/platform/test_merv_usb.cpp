// The hardware-access layer (MERV) installation and loading, the usb_storage
// module handling and the VMware host tests of the platform implementation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "log_support.h"
#include "simhost.h"
#include "test_paths.h"
#include "zep_platform.h"

namespace {

using testlog::LogMessages;
using testlog::Logged;

// Gives access to members that CPlatformLayer does not offer. The cast is unchecked and relies on
// the platform object being a CLinuxImpl.
CLinuxImpl& Impl()
{
    return *static_cast<CLinuxImpl*>(CPlatformLayer::GetPlatform());
}

// Sets up a package directory with an install script that only records its calls, so the tests can
// count how often an install or uninstall really reached the script.
class Merv : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogger::GetInstance()->Initialize(simhost::Path("debug.log"));
        // The name holds blanks, quotes, a command substitution and a semicolon. If the shell
        // interpreted it, the script would not be found or a file named pwned would appear.
        exeDir = simhost::Path("pkg dir 'q' $(touch pwned); x");
        simhost::MakeDirs(exeDir);
        // The script is looked for next to the executable, so the simulated executable is placed
        // in the same directory.
        simhost::SetExecutablePath(exeDir + "/updater");
        WriteInstallScript(0);
    }

    // The install script records its arguments and exits with |status|.
    void WriteInstallScript(int status)
    {
        // Appends one line for each run, with all arguments joined by blanks. Recording comes
        // before the exit, so failed runs are counted too.
        simhost::WriteScript(
            exeDir + "/wexorvaneinstall.sh",
            "echo \"$*\" >> \"$SIMHOST_ROOT/script.calls\"\nexit " + std::to_string(status) + "\n");
    }

    // One entry for each run of the script, in order, and an empty list if it has not run.
    std::vector<std::string> ScriptCalls()
    {
        return simhost::ReadLines(simhost::Path("script.calls"));
    }

    // Puts a link to the stub library at a path of the simulated host. The directory must end in a
    // slash, because the name is joined to it directly.
    void PutLibrary(const std::string& absoluteDir, const std::string& name)
    {
        simhost::MakeDirs(simhost::HostPath(absoluteDir));
        ASSERT_EQ(symlink(StubLibrary("libkelnor.so").c_str(),
                          simhost::HostPath(absoluteDir + name).c_str()),
                  0);
    }

    std::string exeDir;
};

}  // namespace

// Installs are counted: the script runs when the count goes from 0 to 1 and again when it falls
// from 1 to 0. The calls between these only change the count.
TEST_F(Merv, InstallCycleRunsTheScriptOnceEachWay)
{
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    EXPECT_EQ(CLinuxImpl::nMERVInstallRefCount, 2);
    EXPECT_FALSE(CLinuxImpl::bMERVAlreadyInstalled);
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);
    // The count has gone from 2 to 1, so the uninstall has not run yet.
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"install"}));
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"install", "uninstall"}));
    EXPECT_EQ(CLinuxImpl::nMERVInstallRefCount, 0);

    // The directory's shell characters stayed literal.
    EXPECT_EQ(access(simhost::Path("pwned").c_str(), F_OK), -1);
    EXPECT_EQ(access("pwned", F_OK), -1);
    EXPECT_TRUE(Logged("Load library using /opt/zarn/wex64/lib/libkelnor.so"));
    EXPECT_TRUE(Logged("InstallMerv: Custom Merv Not Already Present"));
    EXPECT_TRUE(Logged("InstallMerv: Custome Merv Installed Successfully"));
    EXPECT_TRUE(Logged("UninstallMerv: Merv Uninstalled Successfully"));
    auto messages = LogMessages();
    auto executing = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("Executimg command: ", 0) == 0;
    });
    ASSERT_NE(executing, messages.end());
    // The directory name ends in "x" and a slash is added twice, so the logged path has a double
    // slash, which the system treats as one.
    EXPECT_NE(executing->find("x//wexorvaneinstall.sh"), std::string::npos) << *executing;
}

TEST_F(Merv, AlreadyPresentLibraryInstallsNothing)
{
    PutLibrary("/opt/zarn/wex64/lib/", "libkelnor.so");
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    // This flag makes the later uninstall leave the library alone, as it was there before the
    // cycle began. The script runs in neither direction.
    EXPECT_TRUE(CLinuxImpl::bMERVAlreadyInstalled);
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);
    EXPECT_TRUE(ScriptCalls().empty());
    EXPECT_TRUE(Logged("MERV is installed in the system"));
}

// Every uninstall whose result is 0 logs its success line, also where no
// script runs: other installs remain, or the layer was there already.
TEST_F(Merv, EverySuccessfulUninstallLogsItsSuccess)
{
    const std::string success = "UninstallMerv: Merv Uninstalled Successfully";
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);  // one install remains
    EXPECT_TRUE(ScriptCalls() == std::vector<std::string>{"install"});
    EXPECT_EQ(testlog::LogCount(success), 1u);
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);  // runs the script
    EXPECT_EQ(testlog::LogCount(success), 2u);
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);  // unbalanced: count -1
    EXPECT_EQ(testlog::LogCount(success), 3u);
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);  // back to 0

    PutLibrary("/opt/zarn/wex64/lib/", "libkelnor.so");
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    EXPECT_TRUE(CLinuxImpl::bMERVAlreadyInstalled);
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);  // already there: no script
    EXPECT_EQ(testlog::LogCount(success), 4u);
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"install", "uninstall"}));
}

// Either of the two library names is enough for the check.
TEST_F(Merv, SixtyFourBitLibraryAloneCountsAsInstalled)
{
    PutLibrary("/opt/zarn/wex64/lib/", "libkelnor64.so");
    EXPECT_TRUE(CPlatformLayer::isMERVInstalled());
}

TEST_F(Merv, FailedScriptFallsBackToPlovCopy)
{
    WriteInstallScript(1);
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 1);
    EXPECT_TRUE(Logged("InstallMerv: Merv Installation Failed"));
    EXPECT_TRUE(Logged("InstallMerv: PLOV Merv Not Present"));
    // The count stays raised: the next call of the cycle does nothing.
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    EXPECT_EQ(ScriptCalls().size(), 1u);
    // The uninstall that closes the cycle runs the (failing) script and,
    // unlike the one before it, logs no success.
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);
    EXPECT_EQ(testlog::LogCount("UninstallMerv: Merv Uninstalled Successfully"), 1u);
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 1);
    EXPECT_EQ(testlog::LogCount("UninstallMerv: Merv Uninstalled Successfully"), 1u);

    // With a copy on the default library path the install counts as done.
    simhost::MakeDirs(simhost::Path("plov"));
    ASSERT_EQ(
        symlink(StubLibrary("libkelnor.so").c_str(), simhost::Path("plov/libkelnor.so").c_str()),
        0);
    simhost::AddLibrarySearchDir(simhost::Path("plov"));
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    EXPECT_TRUE(Logged("InstallMerv: Found PLOV Merv"));
    EXPECT_TRUE(Impl().isPLOVMERVInstalled());
}

// The count goes from 0 to -1 and back to 0. Neither step passes between 0 and 1, so the script
// does not run and the install call returns 0 without installing.
TEST_F(Merv, UnbalancedUninstallLeavesCountBelowZero)
{
    EXPECT_EQ(CPlatformLayer::UninstallMerv(), 0);
    EXPECT_EQ(CLinuxImpl::nMERVInstallRefCount, -1);
    EXPECT_EQ(CPlatformLayer::InstallMerv(), 0);
    EXPECT_EQ(CLinuxImpl::nMERVInstallRefCount, 0);
    EXPECT_TRUE(ScriptCalls().empty());
}

TEST_F(Merv, LoadMervLibrarySearchesPackageThenDefaultPath)
{
    // Null is returned only after both places have failed, and each failure leaves its own log
    // line.
    EXPECT_EQ(CPlatformLayer::LoadMervLibrary("libkelnor.so"), nullptr);
    EXPECT_TRUE(
        Logged("LoadMervLibrary: Unable to Load libkelnor.so from /opt/zarn/wex64/lib/"));
    EXPECT_TRUE(Logged("LoadMervLibrary: Unable to Load libkelnor.so from PLOV"));

    PutLibrary("/opt/zarn/wex64/lib/", "libkelnor.so");
    void* handle = CPlatformLayer::LoadMervLibrary("libkelnor.so");
    ASSERT_NE(handle, nullptr);
    // Finding a symbol proves that the handle refers to the stub library. The handle belongs to
    // the caller, who has to free it.
    EXPECT_NE(CPlatformLayer::GetProcAddress(handle, "kelnor_stub_version"), nullptr);
    CPlatformLayer::FreeLibrary(handle);
}

TEST_F(Merv, EsxiHostUsesScratchDirectory)
{
    // The system name is compared without regard to case.
    simhost::SetSystemName("vmKERNEL");
    EXPECT_TRUE(Impl().isESXiSystem());
    EXPECT_EQ(CPlatformLayer::LoadMervLibrary("libkelnor64.so"), nullptr);
    EXPECT_TRUE(Logged(
        "LoadMervLibrary: Unable to Load libkelnor64.so from /scratch/opt/zarn/wex/lib/"));
    PutLibrary("/scratch/opt/zarn/wex/lib/", "libkelnor.so");
    // Only the directory differs on such a host; the check for the library is the same.
    EXPECT_TRUE(CPlatformLayer::isMERVInstalled());
    EXPECT_TRUE(Logged("Load library using /scratch/opt/zarn/wex/lib/libkelnor.so"));
    // The name is asked for again at each call and not remembered, so the answer changes at once.
    simhost::SetSystemName("Linux");
    EXPECT_FALSE(Impl().isESXiSystem());
}

// The first line decides, without regard to case. "ESX" followed by a version or by "Server"
// counts, while "ESXi" does not, and a matching second line is ignored.
TEST(VmwareHosts, ReleaseFileFirstLine)
{
    CLogger::GetInstance()->Initialize(simhost::Path("debug.log"));
    struct Case {
        const char* content;
        bool esx;
        const char* message;
    } cases[] = {
        {"VMware ESX 4.1 (Kandinsky)\n", true, "getLinuxOSVer: ESX 4 Found"},
        {"vmware esx 4.0\n", true, "getLinuxOSVer: ESX 4 Found"},
        {"VMware ESX Server 3 (Dali)\n", true, "getLinuxOSVer: ESX 3 Found"},
        {"VMware ESXi 5.0\n", false, "getLinuxOSVer: Unrecognized VMWare Found"},
        {"Something else\nVMware ESX 4.1\n", false, "getLinuxOSVer: Unrecognized VMWare Found"},
    };
    for (const Case& c : cases) {
        simhost::WriteFile(simhost::HostPath("/etc/vmware-release"), c.content);
        // Taken before the call so that the size check below shows exactly one new message for
        // each file content.
        const size_t before = LogMessages().size();
        EXPECT_EQ(Impl().isESXSystem(), c.esx) << c.content;
        auto messages = LogMessages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back(), c.message);
    }
    // The first line is read up to 1023 characters.
    simhost::WriteFile(simhost::HostPath("/etc/vmware-release"),
                       std::string(1020, ' ') + "VMware ESX 4.1\n");
    // After 1020 blanks only "VMw" fits into the 1023 characters, so the product name is cut off
    // and not recognised.
    EXPECT_FALSE(Impl().isESXSystem());

    // Without the file the answer is false and, unlike for an unknown content, nothing is logged.
    unlink(simhost::HostPath("/etc/vmware-release").c_str());
    const size_t before = LogMessages().size();
    EXPECT_FALSE(Impl().isESXSystem());
    EXPECT_EQ(LogMessages().size(), before);
}

namespace {

// Prepares a Linux host whose list of built-in modules does not name usb-storage, so the check
// goes on to lsmod and modprobe unless a test changes that.
class UsbStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogger::GetInstance()->Initialize(simhost::Path("debug.log"));
        simhost::SetSystemName("Linux");
        // The path depends on the release of the kernel that is really running, so it is built
        // here in the same form.
        builtin = simhost::HostPath("/lib/modules/" + KernelRelease() + "/modules.builtin");
        simhost::WriteFile(builtin, "kernel/drivers/usb/core/usbcore.ko\n");
    }

    // Asks uname for the release and removes the line end, which would otherwise become part of
    // the path. If the command cannot be started or prints nothing, the result is empty.
    static std::string KernelRelease()
    {
        FILE* p = popen("uname -r", "r");
        char buffer[256] = {0};
        if (p) {
            if (fgets(buffer, sizeof(buffer), p) == nullptr) buffer[0] = '\0';
            pclose(p);
        }
        std::string release(buffer);
        while (!release.empty() && release.back() == '\n') release.pop_back();
        return release;
    }

    std::string builtin;
};

}  // namespace

TEST_F(UsbStorage, BuiltInModuleIsNeverBlocklisted)
{
    // Replaces the list from SetUp with one that names the module. The file name has a hyphen,
    // while the module is called usb_storage elsewhere.
    simhost::WriteFile(builtin, "kernel/drivers/usb/storage/usb-storage.ko\n");
    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    // A built-in module is always present, so the loaded modules are not asked for.
    EXPECT_TRUE(simhost::ToolCalls("lsmod").empty());
    EXPECT_TRUE(
        Logged("CLinuxImpl::isUSBStorageStaticallyLinked usb_storage is built with kernel"));
    // This early return does not count as a finished check, so the second call reads the list
    // again instead of using a remembered result.
    EXPECT_FALSE(CLinuxImpl::bUSBBlocklistCheckDone);
}

TEST_F(UsbStorage, AlreadyLoadedModuleIsLeftAlone)
{
    // Stands in for the real tool, with exit status 0 and this text as its output.
    simhost::FakeTool("lsmod", {0}, "usb_storage            77824  0\n");
    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    EXPECT_TRUE(Logged("CLinuxImpl::isUSBblocklisted usb_storage module is already present."));
    EXPECT_TRUE(simhost::ToolCalls("modprobe").empty());
    // The flag records whether the module was loaded by this code. As it stays false, unloadUSB
    // does not remove a module that somebody else loaded.
    EXPECT_FALSE(CLinuxImpl::bUSBDriverLoadedByWEX);
    CPlatformLayer::unloadUSB();
    EXPECT_TRUE(Logged(" CLinuxImpl::unloadUSB is not required."));
    EXPECT_TRUE(simhost::ToolCalls("rmmod").empty());
}

// Follows one full cycle: the check finds no module, loads it and remembers that, and the unload
// removes it and forgets both facts.
TEST_F(UsbStorage, ModuleLoadedHereIsUnloadedAgain)
{
    // lsmod shows no module first; modprobe succeeds; then lsmod lists it.
    simhost::FakeTool("lsmod", {0}, "");
    simhost::FakeTool("modprobe", {0}, "");
    // Replaces the plain fake with a script that also rewrites the output of the fake lsmod. The
    // second lsmod call then lists the module, as it would after a real load.
    simhost::WriteScript(
        simhost::Path("bin/modprobe"),
        "echo \"$*\" >> \"$SIMHOST_ROOT/modprobe.calls\"\n"
        "printf 'usb_storage 1 0\\n' > \"$SIMHOST_ROOT/sim/tools/lsmod/stdout\"\n");
    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    EXPECT_TRUE(CLinuxImpl::bUSBDriverLoadedByWEX);
    EXPECT_TRUE(CLinuxImpl::bUSBBlocklistCheckDone);
    EXPECT_EQ(simhost::ReadLines(simhost::Path("modprobe.calls")),
              (std::vector<std::string>{"usb_storage"}));
    EXPECT_TRUE(
        Logged("CLinuxImpl::isUSBblocklisted loading usb_storage module is successful."));

    // The second check remembers the outcome.
    const size_t lsmodCalls = simhost::ToolCalls("lsmod").size();
    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    // The same number as before: the second check answered from the stored flags without starting
    // a tool.
    EXPECT_EQ(simhost::ToolCalls("lsmod").size(), lsmodCalls);
    EXPECT_TRUE(
        Logged(" CLinuxImpl::isUSBblocklisted check has already been performed earlier."));

    // Remembers where the unload messages begin, so that the list below can be compared as a
    // whole.
    const size_t beforeUnload = LogMessages().size();
    CPlatformLayer::unloadUSB();
    EXPECT_EQ(simhost::ToolCalls("rmmod"), (std::vector<std::string>{"usb_storage"}));
    auto messages = LogMessages();
    EXPECT_EQ(std::vector<std::string>(messages.begin() + beforeUnload, messages.end()),
              (std::vector<std::string>{" CLinuxImpl::unloadUSB Start",
                                        " CLinuxImpl::unloadUSB usb module need be unloaded",
                                        "CLinuxImpl::unloadUSB unloading usb module is successful.",
                                        " CLinuxImpl::unloadUSB End"}));
    // Both flags are cleared, so the next check starts from the beginning and may load the module
    // again.
    EXPECT_FALSE(CLinuxImpl::bUSBDriverLoadedByWEX);
    EXPECT_FALSE(CLinuxImpl::bUSBBlocklistCheckDone);
    // The first attempt succeeded, so there was no wait between attempts.
    EXPECT_EQ(simhost::SleptSeconds(), 0);
}

TEST_F(UsbStorage, FailedLoadIsBlocklisted)
{
    simhost::FakeTool("lsmod", {0}, "");
    // The fake exits with status 1, so the load fails.
    simhost::FakeTool("modprobe", {1});
    EXPECT_TRUE(CPlatformLayer::isUSBblocklisted());
    EXPECT_TRUE(CLinuxImpl::bUSBDriverNotLoaded);
    EXPECT_TRUE(Logged(
        "CLinuxImpl::isUSBblocklisted usb_storage module is not loaded. Attempt to load it was "
        "unsuccessful."));
    // The failure is remembered as well: the answer stays true, and modprobe has run only once.
    EXPECT_TRUE(CPlatformLayer::isUSBblocklisted());
    EXPECT_EQ(simhost::ToolCalls("modprobe").size(), 1u);
}

// The exit status of modprobe alone is not enough. The module has to appear in lsmod, or the
// result is the same as for a failed load.
TEST_F(UsbStorage, ModprobeThatLeavesNoModuleIsBlocklisted)
{
    // modprobe reports success, but lsmod still lists no usb_storage.
    simhost::FakeTool("lsmod", {0}, "");
    simhost::FakeTool("modprobe", {0});
    EXPECT_TRUE(CPlatformLayer::isUSBblocklisted());
    EXPECT_TRUE(CLinuxImpl::bUSBDriverNotLoaded);
    EXPECT_FALSE(CLinuxImpl::bUSBDriverLoadedByWEX);
    EXPECT_TRUE(CLinuxImpl::bUSBBlocklistCheckDone);
    // One call before the load and one after it.
    EXPECT_EQ(simhost::ToolCalls("lsmod").size(), 2u);
    // Compares the whole log of the check, so an extra message, such as one about a successful
    // load, would also fail the test.
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{
                  " CLinuxImpl::isUSBblocklisted Start",
                  " CLinuxImpl::isUSBStorageStaticallyLinked Start",
                  " CLinuxImpl::isUSBStorageStaticallyLinked End",
                  " CLinuxImpl::isUSBblocklisted check is being done for the first time.",
                  "CLinuxImpl::isUSBblocklisted usb_storage module is not loaded. Attempt to load "
                  "it was unsuccessful.",
                  " CLinuxImpl::isUSBblocklisted End"}));
}

TEST_F(UsbStorage, StubbornModuleTakes59Attempts)
{
    // Sets the state that a successful load would leave, so the unload can be tested without one.
    CLinuxImpl::bUSBDriverLoadedByWEX = true;
    CLinuxImpl::bUSBBlocklistCheckDone = true;
    simhost::FakeTool("rmmod", {1});
    CPlatformLayer::unloadUSB();
    // Each failed attempt is followed by a wait of one second, the last one included, so there are
    // 59 attempts and 59 seconds. The waits are simulated and take no real time.
    EXPECT_EQ(simhost::ToolCalls("rmmod").size(), 59u);
    EXPECT_EQ(simhost::SleptSeconds(), 59);
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>(59, 1.0));
    auto messages = LogMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "CLinuxImpl::unloadUSB unloading usb module is not successful."),
              59);
    EXPECT_EQ(messages.back(), " CLinuxImpl::unloadUSB End");
    // The flags are cleared even though the module could not be removed, so a further unloadUSB
    // call would not try again.
    EXPECT_FALSE(CLinuxImpl::bUSBDriverLoadedByWEX);
    EXPECT_FALSE(CLinuxImpl::bUSBBlocklistCheckDone);
}

// The two kinds of host are recognised in different ways: ESXi by its system name, ESX by the
// release file. The name is set back to Linux in between, so the second call depends on the file
// alone.
TEST_F(UsbStorage, VmwareHostsSkipTheCheck)
{
    simhost::SetSystemName("VMkernel");
    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    simhost::SetSystemName("Linux");
    simhost::WriteFile(simhost::HostPath("/etc/vmware-release"), "VMware ESX 4.1\n");
    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    auto messages = LogMessages();
    // One message for each of the two hosts. In both cases the check ends before lsmod is called.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         " CLinuxImpl::Skipping USB blocklisting check for ESXi and ESX"),
              2);
    EXPECT_TRUE(simhost::ToolCalls("lsmod").empty());
}
