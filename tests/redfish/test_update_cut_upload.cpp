// An upload that does not reach the controller whole is never reported as
// done: the controller cutting the connection mid-upload, or the package
// file shrinking while it is sent, ends either road with a failure and no
// install, job or task follows. A package that changes while it is sent is
// not reported as uploaded even when the controller takes whatever arrived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "ZEPImplRedfishSoftwareUpdate.h"
#include "simbmc/simbmc.h"
#include "simhost.h"
#include "update_test_support.h"

using namespace updatetest;

namespace {

const size_t kPackageSize = 64u << 20;  // far more than the socket buffers hold
const std::uint64_t kCutAt = 2u << 20;

enum class Cut { ControllerHangsUp, PackageShrinks };

// The controller, the library and a large package in the sandbox.
class PackageUpload : public LibraryTest {
protected:
    // |lax|: the controller takes a body that ended short as it came.
    void Start(simbmc::Kind kind, bool lax)
    {
        simbmc::ServerOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.storePayloads = false;
        // A body that stops short is noticed after this much silence.
        options.readTimeoutSeconds = 3;
        options.passIncompleteBodies = lax;
        bmc.reset(new simbmc::Controller(kind, options));
        ASSERT_NO_FATAL_FAILURE(StartLibrary(bmc->Port()));

        package = simhost::Path("firmware.bin");
        simhost::WriteFile(package, "");
        ASSERT_EQ(truncate(package.c_str(), static_cast<off_t>(kPackageSize)), 0);
    }

    void TearDown() override
    {
        API_ZEP_REDFISH::Finalize();
        if (bmc) bmc->Stop();
    }

    // Calls |change| once, on the controller's side, as soon as the first
    // kCutAt bytes of a body have arrived; what it returns tells whether the
    // controller reads on (false: it hangs up).
    void AtCut(std::function<bool()> change)
    {
        bmc->OnBodyBytes([this, change](const simbmc::Request&, std::uint64_t received) {
            if (received < kCutAt || cutReached) return true;
            cutReached = true;
            return change();
        });
    }

    // Sends the package on the road of |kind|: the factory's object for the
    // kMOTE controller, the push of the OpenBMC-based one.
    void Install(simbmc::Kind kind, int* rc)
    {
        if (kind == simbmc::Kind::Kmote) {
            IZEPRedfishSoftwareUpdate* raw = nullptr;
            ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &raw), 0);
            std::unique_ptr<IZEPRedfishSoftwareUpdate> update(raw);
            IZEPRedfishUpdateJobMessage* message = nullptr;
            *rc = update->InstallPackage(package.c_str(), &message);
            delete message;
        } else {
            ZEPImplRedfishSoftwareUpdate update(connection, bmc->InventoryUri(), bmc->PushUri(),
                                                bmc->InventoryUri());
            *rc = update.InstallPackageJVB(package.c_str());
        }
    }

    // Nothing after the upload: no job or task read, no pause for one.
    void ExpectNothingAfterTheUpload() const
    {
        for (const simbmc::Request& request : bmc->Requests()) {
            EXPECT_EQ(request.path.find("/Jobs/"), std::string::npos) << request.path;
            EXPECT_EQ(request.path.find("/Tasks/"), std::string::npos) << request.path;
        }
        EXPECT_TRUE(simhost::Sleeps().empty());
    }

    std::unique_ptr<simbmc::Controller> bmc;
    std::string package;
    std::atomic<bool> cutReached{false};
};

class CutUpload : public PackageUpload,
                  public ::testing::WithParamInterface<std::tuple<simbmc::Kind, Cut>> {
protected:
    void SetUp() override { Start(std::get<0>(GetParam()), false); }
};

TEST_P(CutUpload, IsNeverReportedAsDone)
{
    const simbmc::Kind kind = std::get<0>(GetParam());
    const Cut cut = std::get<1>(GetParam());
    const std::string path = package;
    AtCut([cut, path] {
        if (cut == Cut::ControllerHangsUp) return false;
        // The rest of the package is gone before the client reads it.
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(kCutAt / 2)), 0);
        return true;
    });

    int rc = 0;
    ASSERT_NO_FATAL_FAILURE(Install(kind, &rc));

    EXPECT_TRUE(cutReached);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(bmc->Uploads().empty());
    EXPECT_TRUE(bmc->Installs().empty());
    EXPECT_TRUE(bmc->Pushes().empty());
    ExpectNothingAfterTheUpload();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CutUpload,
    ::testing::Combine(::testing::Values(simbmc::Kind::Kmote, simbmc::Kind::OpenBmc),
                       ::testing::Values(Cut::ControllerHangsUp, Cut::PackageShrinks)),
    [](const ::testing::TestParamInfo<std::tuple<simbmc::Kind, Cut>>& info) {
        return std::string(std::get<0>(info.param) == simbmc::Kind::Kmote ? "Kind1_" : "Kind2_") +
               (std::get<1>(info.param) == Cut::ControllerHangsUp ? "ControllerHangsUp"
                                                                  : "PackageShrinks");
    });

}  // namespace

namespace {

// How the package changes once the first part of it is on its way.
enum class Change { Shrinks, Grows, IsRewritten };

bool ApplyChange(const std::string& path, Change change)
{
    if (change == Change::Shrinks)
        return truncate(path.c_str(), static_cast<off_t>(kCutAt / 2)) == 0;
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    // Grows: a tail the size announced leaves out. Is rewritten: the same
    // size, other bytes near the end, which has not been read yet.
    const std::string bytes(1u << 20, 'x');
    const off_t at = change == Change::Grows ? static_cast<off_t>(kPackageSize)
                                             : static_cast<off_t>(kPackageSize - bytes.size());
    const bool written =
        pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
}

class ChangedPackage : public PackageUpload,
                       public ::testing::WithParamInterface<std::tuple<simbmc::Kind, Change>> {
protected:
    void SetUp() override { Start(std::get<0>(GetParam()), true); }
};

TEST_P(ChangedPackage, UploadIsNotReportedAsDoneEvenWhenTheControllerTakesIt)
{
    const simbmc::Kind kind = std::get<0>(GetParam());
    const Change change = std::get<1>(GetParam());
    const std::string path = package;
    AtCut([change, path] {
        EXPECT_TRUE(ApplyChange(path, change));
        return true;
    });

    int rc = 0;
    ASSERT_NO_FATAL_FAILURE(Install(kind, &rc));
    const bool kind1 = kind == simbmc::Kind::Kmote;
    const std::string uploadUri = kind1 ? bmc->InventoryUri() : bmc->PushUri();
    const char* const transfer = kind1 ? "localFileUpload" : "localFileUploadPostData";

    EXPECT_TRUE(cutReached);
    // The controller took the body as a new image (the raw-body road itself
    // stops sending a package that ends early)...
    if (kind == simbmc::Kind::Kmote || change != Change::Shrinks) {
        const std::vector<simbmc::Request> posts = bmc->Requests("POST", uploadUri);
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].status, kind == simbmc::Kind::Kmote ? 201 : 202) << posts[0].outcome;
        EXPECT_EQ(bmc->Uploads().size() + bmc->Pushes().size(), 1u);
    }
    // ...yet the upload fails, with the code of a read callback that gave
    // up, and nothing follows it.
    EXPECT_EQ(rc, ZEP_ERR_CURL_BASE | 42);  // CURLE_ABORTED_BY_CALLBACK
    EXPECT_TRUE(Logged(std::string(transfer) + " File changed while it was sent = " + package));
    EXPECT_TRUE(bmc->Installs().empty());
    ExpectNothingAfterTheUpload();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ChangedPackage,
    ::testing::Combine(::testing::Values(simbmc::Kind::Kmote, simbmc::Kind::OpenBmc),
                       ::testing::Values(Change::Shrinks, Change::Grows, Change::IsRewritten)),
    [](const ::testing::TestParamInfo<std::tuple<simbmc::Kind, Change>>& info) {
        const Change change = std::get<1>(info.param);
        return std::string(std::get<0>(info.param) == simbmc::Kind::Kmote ? "Kind1_" : "Kind2_") +
               (change == Change::Shrinks ? "Shrinks"
                : change == Change::Grows ? "Grows"
                                          : "IsRewritten");
    });

}  // namespace
