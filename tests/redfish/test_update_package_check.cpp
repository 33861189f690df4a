// The package path is checked before either update road speaks to the
// controller: only a regular file that can be opened for reading is sent.
#include <errno.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "ZEPImplRedfishSoftwareUpdate.h"
#include "reading_support.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "update_test_support.h"

using namespace updatetest;
using simbmc::Response;

namespace {

const char* const kContent = "ZEP-PACKAGE\x01\x02 payload\n";

enum class Road { Kind1, Kind2 };

struct PackageCase {
    const char* name;
    // Makes the path (in the sandbox unless the case names a host file).
    std::function<std::string()> make;
    bool unreadable;       // the library's own open of the path fails with EACCES
    bool sent;             // the road goes on and sends the file
    const char* received;  // what the controller receives when sent
    friend void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }
};

std::string Written(const std::string& name, const std::string& content)
{
    const std::string path = simhost::Path(name);
    simhost::WriteFile(path, content);
    return path;
}

const PackageCase kCases[] = {
    {"Directory",
     [] {
         simhost::MakeDirs(simhost::Path("packages"));
         return simhost::Path("packages");
     },
     false, false, ""},
    {"DevZero", [] { return std::string("/dev/zero"); }, false, false, ""},
    {"Missing", [] { return simhost::Path("no-such-package"); }, false, false, ""},
    // Tests run as root, for whom file modes do not stop an open: the open
    // is failed at the library's boundary instead.
    {"Unreadable", [] { return Written("locked.bin", kContent); }, true, false, ""},
    {"SymlinkToAFile",
     [] {
         const std::string target = Written("real.bin", kContent);
         const std::string link = simhost::Path("link.bin");
         EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
         return link;
     },
     false, true, kContent},
    {"EmptyFile", [] { return Written("empty.bin", ""); }, false, true, ""},
};

class PackageCheck : public ControllerTest,
                     public ::testing::WithParamInterface<std::tuple<Road, PackageCase>> {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // Kind 1 with the QV wait asked for: its status request would be
        // the first request of the road.
        options = reading::DefaultOptions();
        options.waitForQVReady = true;
        options.qvMaxWaitSeconds = 30;
        connection.options = &options;
    }

    // Runs the road on |path|; only the road's own requests stay recorded.
    int Run(Road road, const std::string& path)
    {
        if (road == Road::Kind1) {
            ServeKind1Update({JobJson("Completed", "OK", "Completed")});
            bmc->Answer("POST", kQVServicePath, Response::Json("{\"QVStatus\": \"Ready\"}"));
            auto update = Owned(MakeUpdate());
            EXPECT_NE(update, nullptr);
            if (update == nullptr) return -1;
            bmc->ClearRequests();
            IZEPRedfishUpdateJobMessage* message = nullptr;
            const int rc = update->InstallPackage(path.c_str(), &message);
            delete message;
            return rc;
        }
        bmc->Answer("PATCH", kPushPath, Response::Status(204));
        bmc->Answer("POST", kPushPath, Response::Status(202).WithHeader("Location", kMonitorPath));
        bmc->Answer("GET", kMonitorPath, Response::Json(TaskJson("Completed", "OK")));
        bmc->Answer("GET", kTaskPath, Response::Json(TaskJson("Completed", "OK")));
        ZEPImplRedfishSoftwareUpdate update(connection, kInventoryPath, kPushPath, kInventoryPath);
        return update.InstallPackageJVB(path.c_str());
    }

    // The package bytes the controller received, "<none>" without a push.
    std::string Received(Road road)
    {
        if (road == Road::Kind1) {
            const std::vector<simbmc::Request> uploads = bmc->Requests("POST", kInventoryPath);
            if (uploads.size() != 1 || uploads[0].FindPart("sendfile") == nullptr) return "<none>";
            return uploads[0].FindPart("sendfile")->content.Read();
        }
        const std::vector<simbmc::Request> pushes = bmc->Requests("POST", kPushPath);
        return pushes.size() == 1 ? pushes[0].Body() : "<none>";
    }

    ZEPRedfishUpdateOptions options{};
};

TEST_P(PackageCheck, OnlyAReadableRegularFileIsSent)
{
    const Road road = std::get<0>(GetParam());
    const PackageCase& c = std::get<1>(GetParam());
    const std::string path = c.make();
    if (c.unreadable) {
        simhost::SetOpenHook([path](const char* opened, int) {
            if (path != opened) return -2;
            errno = EACCES;
            return -1;
        });
    }

    const int rc = Run(road, path);
    simhost::SetOpenHook(nullptr);

    if (c.sent) {
        EXPECT_EQ(rc, 0) << std::hex << rc;
        EXPECT_EQ(Received(road), c.received);
        EXPECT_EQ(testlog::LogLinesWith("Package file ").size(), 0u);
    } else {
        EXPECT_EQ(rc, 0xE00B) << std::hex << rc;
        EXPECT_EQ(bmc->RequestCount(), 0u);
        EXPECT_EQ(testlog::LogLinesWith("Package file " + path + " is not readable: ").size(), 1u);
        EXPECT_TRUE(simhost::Sleeps().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PackageCheck,
                         ::testing::Combine(::testing::Values(Road::Kind1, Road::Kind2),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Road, PackageCase>>& info) {
                             return std::string(std::get<0>(info.param) == Road::Kind1 ? "Kind1_"
                                                                                       : "Kind2_") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
