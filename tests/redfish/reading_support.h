// Shared setup of the tests that read from the simulated controller: the
// debug log, library start and a connection to a simbmc controller with
// Basic authentication.
#ifndef ZEP_TESTS_REDFISH_READING_SUPPORT_H
#define ZEP_TESTS_REDFISH_READING_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection_support.h"
#include "log_support.h"
#include "simbmc/controller.h"
#include "simhost.h"
#include "zep_platform.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

namespace reading {

using testlog::LogLinesWith;
using testlog::LogMessages;
using testlog::LogPath;

inline void InitializeLibrary()
{
    ZEPRedfishLibInitParam param{};
    const std::string path = LogPath();
    param.logFilePath = path.c_str();
    ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), 0);
}

// A started library, a Basic authentication method for the controller's
// default credentials and a connection to |bmc|.
class Session {
public:
    explicit Session(const simbmc::Server& bmc, const std::string& user = "root",
                     const std::string& password = "calvin")
    {
        InitializeLibrary();
        IZEPRedfishBasicAuthMethod* raw = nullptr;
        EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF(user, password, &raw), 0);
        auth.reset(raw);
        connection = LoopbackBasicConnection(bmc.Port(), auth.get());
    }

    std::unique_ptr<IZEPRedfishBasicAuthMethod> auth;
    ZEPRedfishConnection connection{};
};

// The default options record: no wait, 300 s, 30 s, 1800 s, 10 s, 1.
inline ZEPRedfishUpdateOptions DefaultOptions()
{
    ZEPRedfishUpdateOptions options{};
    options.waitForQVReady = false;
    options.qvMaxWaitSeconds = 300;
    options.qvPollIntervalSeconds = 30;
    options.jobMaxWaitSeconds = 1800;
    options.jobPollIntervalSeconds = 10;
    options.pushApplyTime = 1;
    return options;
}

}  // namespace reading

#endif
