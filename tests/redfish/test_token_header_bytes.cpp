// The bearer token travels in one HTTP header line: a token read from the
// controller that holds a line break, another control character or a blank
// must not add header lines (or split the credential) in the request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "token_support.h"

using tokentest::Controller;

namespace {

const char* const kRefused = "OAuth token not sent: it holds characters a header cannot carry";

}  // namespace

TEST(TokenHeaderBytes, ATokenThatCannotFormOneHeaderValueIsNotSent)
{
    struct Case {
        const char* name;
        std::string token;
    } cases[] = {
        {"CR LF and a second header", "tkn\r\nX-Injected: yes"},
        {"LF alone", "tkn\nX-Injected: yes"},
        {"CR alone", "tkn\rX-Injected: yes"},
        {"tab", std::string("tkn\tmore")},
        {"blank", "tkn more"},
        {"DEL", std::string("tkn\x7fmore")},
        {"byte above ASCII", std::string("tkn\xc3\xa9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Controller controller(simbmc::Kind::Kmote, c.token);
        controller.bmc->SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
        controller.StartLibrary();
        const size_t refusedBefore = testlog::LogCount(kRefused);
        // The inventory factory's update-service query is one request that
        // would carry the token.
        IZEPRedfishSoftwareInventory* raw = nullptr;
        API_ZEP_REDFISH::CreateRedfishInventoryIF(controller.connection, &raw);
        delete raw;
        const std::vector<simbmc::Request> requests = controller.bmc->Requests();
        ASSERT_FALSE(requests.empty());
        for (const simbmc::Request& r : requests) {
            EXPECT_FALSE(r.HasHeader("X-Injected")) << r.head;
            EXPECT_FALSE(r.HasHeader("Authorization")) << r.head;
        }
        EXPECT_GT(testlog::LogCount(kRefused), refusedBefore);
        EXPECT_TRUE(testlog::LogLinesWith("tkn").empty());
    }
}

TEST(TokenHeaderBytes, EveryPrintableTokenCharacterIsSentAsRead)
{
    // Visible ASCII, as bearer tokens and JWTs use it.
    const std::string token = "eyJ.a-b_c~d+e/f=g%21!#$&'*:;<>?@[]^`{|}\"(),\\";
    Controller controller(simbmc::Kind::Kmote, token);
    controller.bmc->SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    controller.StartLibrary();
    IZEPRedfishSoftwareInventory* raw = nullptr;
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishInventoryIF(controller.connection, &raw), 0);
    std::unique_ptr<IZEPRedfishSoftwareInventory> reader(raw);
    IZEPRedfishInventoryResult* result = nullptr;
    EXPECT_EQ(reader->Inventory(&result), 0);
    delete result;
    const std::vector<simbmc::Request> requests = controller.bmc->Requests();
    ASSERT_FALSE(requests.empty());
    for (const simbmc::Request& r : requests)
        EXPECT_EQ(r.Header("Authorization"), "bearer " + token);
}
