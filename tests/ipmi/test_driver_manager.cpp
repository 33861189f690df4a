// The IPMI kernel-module manager against the fake lsmod, modprobe and rmmod
// of the simulated host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverManager.h"
#include "simhost.h"

using Calls = std::vector<std::string>;

namespace {

// An lsmod listing holding the named modules.
std::string Listing(const std::vector<std::string>& modules)
{
    // The heading is part of the text the manager searches, so it must not contain a module name.
    std::string text = "Module                  Size  Used by\n";
    for (const std::string& m : modules) text += m + "                 65536  0\n";
    return text;
}

}  // namespace

// The result is 1 just when all three modules are absent and no load succeeds. One module present,
// or one successful load, is enough for 0. Modules are unloaded in the reverse of the order they
// were loaded in, and those whose load failed are unloaded too.
TEST(DriverManager, LoadsMissingModulesAndUnloadsThemWhenDestroyed)
{
    struct Case {
        const char* name;
        std::vector<std::string> loaded;
        // Exit statuses for successive modprobe runs. {1, 1, 0} fails twice and then succeeds,
        // while a single {1} makes each of the three loads fail.
        std::vector<int> modprobeStatuses;
        unsigned int result;
        // Names expected as modprobe arguments, in order of the calls.
        Calls modprobe;
        Calls rmmod;
    } cases[] = {
        {"all loaded", {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"}, {0}, 0, {}, {}},
        {"ipmi_si missing", {"ipmi_msghandler", "ipmi_devintf"}, {0}, 0, {"ipmi_si"}, {"ipmi_si"}},
        {"ipmi_si missing, load fails",
         {"ipmi_msghandler", "ipmi_devintf"},
         {1},
         0,
         {"ipmi_si"},
         {"ipmi_si"}},
        {"handler missing",
         {"ipmi_devintf", "ipmi_si"},
         {0},
         0,
         {"ipmi_msghandler"},
         {"ipmi_msghandler"}},
        {"handler and interface missing, both loads fail",
         {"ipmi_si"},
         {1},
         0,
         {"ipmi_msghandler", "ipmi_devintf"},
         {"ipmi_devintf", "ipmi_msghandler"}},
        {"all missing, all loads fail",
         {},
         {1},
         1,
         {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"},
         {"ipmi_si", "ipmi_devintf", "ipmi_msghandler"}},
        {"all missing, one load works",
         {},
         {1, 1, 0},
         0,
         {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"},
         {"ipmi_si", "ipmi_devintf", "ipmi_msghandler"}},
        {"all missing, handler loads",
         {},
         {0, 1, 1},
         0,
         {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"},
         {"ipmi_si", "ipmi_devintf", "ipmi_msghandler"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simhost::FakeTool("lsmod", {0}, Listing(c.loaded));
        simhost::FakeTool("modprobe", c.modprobeStatuses);
        simhost::FakeTool("rmmod", {1});  // refusals are ignored
        // The call logs carry on from case to case, so they are emptied here; otherwise the counts
        // below would include earlier cases.
        simhost::WriteFile(simhost::Path("sim/tools/lsmod/calls"), "");
        simhost::WriteFile(simhost::Path("sim/tools/modprobe/calls"), "");
        simhost::WriteFile(simhost::Path("sim/tools/rmmod/calls"), "");
        {
            // The inner scope decides when the destructor runs. No rmmod call may exist before its
            // closing brace, and the expected ones must be there right after it.
            DriverManager manager;
            EXPECT_EQ(manager.IsIPMIDriverAvailable(), c.result);
            EXPECT_EQ(simhost::ToolCalls("lsmod").size(), 3u);
            EXPECT_EQ(simhost::ToolCalls("modprobe"), c.modprobe);
            EXPECT_TRUE(simhost::ToolCalls("rmmod").empty());
        }
        EXPECT_EQ(simhost::ToolCalls("rmmod"), c.rmmod);
        // Still three probes, one per module: unloading goes by what the manager remembers and
        // doesn't ask lsmod again.
        EXPECT_EQ(simhost::ToolCalls("lsmod").size(), 3u);
    }
}

// A success is remembered, so two calls cost three probes. A failure isn't: the second manager
// probes and loads again on its second call, which adds six probes to the first three and gives
// six modprobe runs.
TEST(DriverManager, ProbesOnceWhenDoneAndAgainAfterAFailure)
{
    simhost::FakeTool("lsmod", {0}, Listing({"ipmi_msghandler", "ipmi_devintf", "ipmi_si"}));
    DriverManager manager;
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    EXPECT_EQ(simhost::ToolCalls("lsmod").size(), 3u);

    // Installing the tool again changes its answer but keeps its call log, which is why the count
    // below goes on to 9.
    simhost::FakeTool("lsmod", {0}, Listing({}));
    simhost::FakeTool("modprobe", {1});
    DriverManager failing;
    EXPECT_EQ(failing.IsIPMIDriverAvailable(), 1u);
    EXPECT_EQ(failing.IsIPMIDriverAvailable(), 1u);
    EXPECT_EQ(simhost::ToolCalls("lsmod").size(), 9u);
    EXPECT_EQ(simhost::ToolCalls("modprobe").size(), 6u);

    // Release unloads once; the destructor then has nothing left to do.
    EXPECT_EQ(failing.ReleaseIPMIDriver(), 0u);
    EXPECT_EQ(failing.ReleaseIPMIDriver(), 0u);
    // Three unloads although six loads were tried: a module is noted once, however often its load
    // was attempted.
    EXPECT_EQ(simhost::ToolCalls("rmmod").size(), 3u);
}

TEST(DriverManager, ProbeMatchesTheNameAnywhereInTheListing)
{
    // grep finds the module name as a substring of the listing, e.g. in the
    // "Used by" column.
    simhost::FakeTool("lsmod", {0},
                      "Module Size Used by\nipmi_msghandler 1 2 ipmi_devintf,ipmi_si\n");
    DriverManager manager;
    // The probe answers like a shell command: 0 when the name is found, non-zero when it isn't.
    // "ipmi_ssif" shares a prefix with "ipmi_si" but occurs nowhere in the listing.
    EXPECT_EQ(manager.IsDriverAvailable(NUVString("ipmi_si", NUVString::NUV_ENCODING_UTF8)), 0);
    EXPECT_NE(manager.IsDriverAvailable(NUVString("ipmi_ssif", NUVString::NUV_ENCODING_UTF8)), 0);
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    EXPECT_TRUE(simhost::ToolCalls("modprobe").empty());
    // lsmod itself gets no arguments.
    for (const std::string& call : simhost::ToolCalls("lsmod")) EXPECT_EQ(call, "");
}

// A program using the library must not find tool output mixed into its own, so whatever grep,
// modprobe and rmmod print has to be discarded on both streams.
TEST(DriverManager, CommandOutputGoesNowhere)
{
    // grep prints the line it finds; the module tools talk on both streams.
    simhost::FakeTool("lsmod", {0}, Listing({"ipmi_devintf"}));
    // These scripts replace the usual fakes because they must print something. They keep their own
    // call logs, so the test can tell that they really ran and that silence isn't just a tool
    // never started.
    for (const char* tool : {"modprobe", "rmmod"}) {
        simhost::WriteScript(simhost::Path(std::string("bin/") + tool),
                             std::string("echo \"$*\" >> \"$SIMHOST_ROOT/") + tool +
                                 ".calls\"\n"
                                 "echo \"" +
                                 tool + ": $*\"\necho \"" + tool + ": FATAL: $*\" >&2\nexit 1\n");
    }
    // Capturing starts before the manager exists and ends after its destructor, so the unloading
    // is covered as well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        DriverManager manager;
        // Both loads exit with 1, but the listed ipmi_devintf is enough for success.
        EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(simhost::ReadLines(simhost::Path("modprobe.calls")),
              (Calls{"ipmi_msghandler", "ipmi_si"}));
    EXPECT_EQ(simhost::ReadLines(simhost::Path("rmmod.calls")),
              (Calls{"ipmi_si", "ipmi_msghandler"}));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// Either sign of a VMware host, the system name or the release file, makes the answer 0 without
// starting a tool. The empty listing and failing modprobe would give 1 on an ordinary host.
TEST(DriverManager, NothingRunsOnVMwareHosts)
{
    simhost::FakeTool("lsmod", {0}, Listing({}));
    simhost::FakeTool("modprobe", {1});
    {
        simhost::SetSystemName("VMkernel");
        DriverManager esxi;
        EXPECT_EQ(esxi.IsIPMIDriverAvailable(), 0u);
        // The name is reset so that the second manager has the release file alone to go by.
        simhost::SetSystemName("");
    }
    {
        simhost::WriteFile(simhost::HostPath("/etc/vmware-release"),
                           "VMware ESX 4.1.0 build-260247\n");
        DriverManager esx;
        EXPECT_EQ(esx.IsIPMIDriverAvailable(), 0u);
    }
    EXPECT_TRUE(simhost::ToolCalls("lsmod").empty());
    EXPECT_TRUE(simhost::ToolCalls("modprobe").empty());
    EXPECT_TRUE(simhost::ToolCalls("rmmod").empty());
}
