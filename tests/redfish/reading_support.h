// Shared setup of the tests that read from the simulated controller: the
// debug log, library start and a connection to a simbmc controller with
// Basic authentication.
#ifndef ZEP_TESTS_REDFISH_READING_SUPPORT_H
#define ZEP_TESTS_REDFISH_READING_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "simbmc/controller.h"
#include "simhost.h"
#include "zep_platform.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

namespace reading {

inline std::string LogPath()
{
    return simhost::Path("debug.log");
}

// Lines of the debug log that contain |text|, in order.
inline std::vector<std::string> LogLinesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : simhost::ReadLines(LogPath()))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// The message part of every log line ("... : file:line: message").
inline std::vector<std::string> LogMessages()
{
    std::vector<std::string> messages;
    for (const std::string& line : simhost::ReadLines(LogPath())) {
        // "[time] : " + 25-column name + ":" + 5-column line + ": "
        const std::string::size_type start = line.find("] : ");
        if (start == std::string::npos || line.size() < start + 4 + 25 + 1 + 5 + 2) continue;
        messages.push_back(line.substr(start + 4 + 25 + 1 + 5 + 2));
    }
    return messages;
}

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
        connection.socket.addressFamily = 2;
        connection.socket.port = bmc.Port();
        connection.socket.host = "127.0.0.1";
        connection.authentication.kind = 1;
        connection.authentication.method = auth.get();
        connection.options = nullptr;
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
