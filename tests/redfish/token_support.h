// Token-authenticated sessions with the simulated controller: the IPMI
// device with the controller's OEM side behind it, and the controller's
// HTTPS side accepting as bearer token exactly what the OEM side hands out.
//
//   tokentest::Controller c(simbmc::Kind::OpenBmc);   // OEM kind follows
//   c.StartLibrary();             // Initialize, token method, connection
//   c.oem.RotateTokens("tok");    // every token read gives a new token
//   ... API_ZEP_REDFISH::CreateRedfishInventoryIF(c.connection, &reader) ...
#ifndef ZEP_TESTS_REDFISH_TOKEN_SUPPORT_H
#define ZEP_TESTS_REDFISH_TOKEN_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connection_support.h"
#include "ipmidev.h"
#include "log_support.h"
#include "oem_controller.h"
#include "simbmc/simbmc.h"
#include "simhost.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

namespace tokentest {

// lsmod output with every IPMI module loaded.
const char* const kAllModules =
    "Module Size Used by\nipmi_si 1 0\nipmi_devintf 1 0\nipmi_msghandler 1 2 "
    "ipmi_devintf,ipmi_si\n";

inline ipmidev::OemController::Kind OemKind(simbmc::Kind kind)
{
    return kind == simbmc::Kind::OpenBmc ? ipmidev::OemController::Kind::OpenBmc
                                         : ipmidev::OemController::Kind::Kmote;
}

// The controller's HTTPS side accepts the token its OEM side holds at the
// time of each request.
inline void ShareToken(simbmc::Server& server, ipmidev::OemController& oem)
{
    server.SetTokenSource([&oem]() { return oem.Token(); });
}

// A token-authenticated connection to 127.0.0.1:|port|.
using ::LoopbackTokenConnection;

// One simulated controller, both sides. The library is finalised first,
// then the HTTPS side stops, then the device goes, then its OEM model.
struct Controller {
    explicit Controller(simbmc::Kind kind, const std::string& token = "tkn-4f9a2c71e0")
        : oem(OemKind(kind))
    {
        simhost::FakeTool("lsmod", {0}, kAllModules);
        device.Install();
        oem.Attach(device.responder());
        oem.SetToken(token);
        bmc.reset(new simbmc::Controller(kind));
        ShareToken(*bmc, oem);
    }

    ~Controller()
    {
        method.reset();
        API_ZEP_REDFISH::Finalize();
        bmc->Stop();
    }

    // Initialize with the sandbox's debug log, the token method from the
    // library's factory, and the connection.
    void StartLibrary()
    {
        const std::string path = testlog::LogPath();
        ZEPRedfishLibInitParam param = {path.c_str()};
        ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), 0);
        IZEPRedfishOAuthMethod* raw = nullptr;
        ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(&raw), 0);
        method.reset(raw);
        connection = LoopbackTokenConnection(bmc->Port(), method.get());
    }

    ipmidev::OemController oem;
    ipmidev::Device device;
    std::unique_ptr<simbmc::Controller> bmc;
    std::unique_ptr<IZEPRedfishOAuthMethod> method;
    ZEPRedfishConnection connection{};
};

}  // namespace tokentest

#endif
