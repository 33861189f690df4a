// Shared set-up of the update and system-action tests: the simulated
// controller on loopback, the library initialised with a debug log in the
// sandbox, a Basic-authenticated connection, and readers of the debug log.
#ifndef ZEP_TESTS_UPDATE_TEST_SUPPORT_H
#define ZEP_TESTS_UPDATE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connection_support.h"
#include "log_support.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

namespace updatetest {

const char* const kUser = "root";
const char* const kPassword = "calvin";
const char* const kServicePath = "/redfish/v1/UpdateService";
const char* const kInventoryPath = "/redfish/v1/UpdateService/FirmwareInventory";
const char* const kInstallPath =
    "/redfish/v1/UpdateService/Actions/Oem/ZarnUpdateService.InstallFromRepository";
const char* const kPushPath = "/redfish/v1/UpdateService/update";
const char* const kJobPath = "/redfish/v1/Managers/kMOTE.Embedded.1/Jobs/JID_100";
const char* const kImagePath = "/redfish/v1/UpdateService/FirmwareInventory/Available-25227-1.2";
const char* const kQVServicePath =
    "/redfish/v1/Managers/kMOTE.Embedded.1/Oem/Zarn/ZarnQVService/Actions/"
    "ZarnQVService.GetRemoteServicesAPIStatus";
const char* const kMonitorPath = "/redfish/v1/TaskService/Tasks/7/Monitor";
const char* const kTaskPath = "/redfish/v1/TaskService/Tasks/7";

using testlog::LogCount;
using testlog::Logged;
using testlog::LogMessage;
using testlog::LogMessages;
using testlog::LogPath;

// A job resource of the kMOTE controller. An empty |jobState| leaves out
// the "Oem"/"Zarn" block altogether.
inline std::string JobJson(const std::string& taskState, const std::string& taskStatus,
                           const std::string& jobState, const std::string& message = "",
                           const std::string& messageID = "")
{
    std::string json = "{\"@odata.id\": \"" + std::string(kJobPath) + "\", \"TaskState\": \"" +
                       taskState + "\", \"TaskStatus\": \"" + taskStatus + "\"";
    if (!jobState.empty()) {
        json += ", \"Oem\": {\"Zarn\": {\"JobState\": \"" + jobState + "\"";
        if (!message.empty()) json += ", \"Message\": \"" + message + "\"";
        if (!messageID.empty()) json += ", \"MessageId\": \"" + messageID + "\"";
        json += "}}";
    }
    return json + "}";
}

inline std::string TaskJson(const std::string& taskState, const std::string& taskStatus)
{
    return "{\"TaskState\": \"" + taskState + "\", \"TaskStatus\": \"" + taskStatus + "\"}";
}

// The library with its debug log in the sandbox, and a connection with
// Basic authentication for kUser and kPassword.
class LibraryTest : public ::testing::Test {
protected:
    // Initialize, the Basic method, and the connection to 127.0.0.1:|port|.
    void StartLibrary(int64_t port)
    {
        ZEPRedfishLibInitParam param = {logPath.c_str()};
        ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), 0);
        IZEPRedfishBasicAuthMethod* method = nullptr;
        ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF(kUser, kPassword, &method), 0);
        credentials.reset(method);
        connection = LoopbackBasicConnection(port, credentials.get());
    }

    std::string logPath = LogPath();
    std::unique_ptr<IZEPRedfishBasicAuthMethod> credentials;
    ZEPRedfishConnection connection{};
};

// The controller, the library and a connection to the controller.
class ControllerTest : public LibraryTest {
protected:
    void SetUp() override
    {
        bmc.reset(new simbmc::Server());
        bmc->SetCredentials(kUser, kPassword);
        BeforeInitialize();
        StartLibrary(bmc->Port());
    }

    // Runs before the library is initialised (to choose another libcurl).
    virtual void BeforeInitialize() {}

    void TearDown() override
    {
        API_ZEP_REDFISH::Finalize();
        bmc->Stop();
    }

    // The kMOTE update service naming the inventory (also the upload
    // target) and the OEM install action.
    void ServeKind1UpdateService(simbmc::Server* server = nullptr)
    {
        simbmc::Server& b = server != nullptr ? *server : *bmc;
        b.Answer(
            "GET", kServicePath,
            simbmc::Response::Json(std::string("{\"ServiceEnabled\": true, \"FirmwareInventory\": "
                                               "{\"@odata.id\": \"") +
                                   kInventoryPath +
                                   "\"}, \"Actions\": {\"Oem\": {\"#ZarnUpdateService.Install\": "
                                   "{\"target\": \"" +
                                   kInstallPath + "\"}}}}"));
    }

    // Every step of a kind-1 update answered: inventory with |etag| ("" for
    // none), upload answering the new image's "Location", install answering
    // the job's "Location", and the job reads in |jobs|.
    void ServeKind1Update(const std::vector<std::string>& jobs, const std::string& etag = "\"e1\"",
                          simbmc::Server* server = nullptr)
    {
        simbmc::Server& b = server != nullptr ? *server : *bmc;
        ServeKind1UpdateService(&b);
        simbmc::Response inventory = simbmc::Response::Json("{\"Members\": []}");
        if (!etag.empty()) inventory.WithHeader("ETag", etag);
        b.Answer("GET", kInventoryPath, inventory);
        b.Answer("POST", kInventoryPath,
                 simbmc::Response::Status(201).WithHeader("Location", kImagePath));
        b.Answer("POST", kInstallPath,
                 simbmc::Response::Status(202).WithHeader("Location", kJobPath));
        std::vector<simbmc::Response> answers;
        for (const std::string& job : jobs) answers.push_back(simbmc::Response::Json(job));
        if (!answers.empty()) b.Script("GET", kJobPath, answers);
    }

    IZEPRedfishSoftwareUpdate* MakeUpdate()
    {
        IZEPRedfishSoftwareUpdate* update = nullptr;
        EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &update), 0);
        return update;
    }

    // A package file in the sandbox.
    std::string Package(const std::string& content = "ZEP-PACKAGE\x01\x02\x03 payload\n",
                        const std::string& name = "package.bin")
    {
        const std::string path = simhost::Path(name);
        simhost::WriteFile(path, content);
        return path;
    }

    std::unique_ptr<simbmc::Server> bmc;
};

// Owns what the library handed out.
template <typename T>
std::unique_ptr<T> Owned(T* object)
{
    return std::unique_ptr<T>(object);
}

}  // namespace updatetest

#endif
