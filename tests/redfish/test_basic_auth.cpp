// The Basic authentication method and its factory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simhost.h"
#include "zep_platform.h"
#include "zep_redfish.h"

namespace {

// Pins down what CreateRedfishBasicAuthIF returns, logs and hands out before the library is
// initialized, while it runs and after Finalize. The tests read debug.log in the sandbox, which
// InitializeLibrary opens, and count the result lines with LogLinesWith. Those lines print the
// code in decimal, so 0xE00A appears as 57354 and 0xE00B as 57355. A created method belongs to the
// caller, so the tests hand the raw pointer to a unique_ptr.
std::string LogPath()
{
    return simhost::Path("debug.log");
}

// Lines of the debug log that contain |text|.
std::vector<std::string> LogLinesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : simhost::ReadLines(LogPath()))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// A failed ASSERT here leaves only this helper; the calling test goes on.
void InitializeLibrary()
{
    ZEPRedfishLibInitParam param{};
    // The parameter record holds a bare pointer, so the string needs a name that keeps it alive
    // until Initialize returns.
    const std::string path = LogPath();
    param.logFilePath = path.c_str();
    ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), 0);
}

}  // namespace

TEST(BasicAuth, BeforeInitializeGivesNotInitializedAndLogsTheCode)
{
    // The log is opened directly so that the result line can be seen.
    CLogger::GetInstance()->Initialize(LogPath());
    // A value other than null, never dereferenced, reveals any write to the out-pointer, even one
    // of null.
    IZEPRedfishBasicAuthMethod* sentinel = reinterpret_cast<IZEPRedfishBasicAuthMethod*>(0x1234);
    IZEPRedfishBasicAuthMethod* method = sentinel;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF("root", "calvin", &method), 0xE00A);
    EXPECT_EQ(method, sentinel);
    // Not initialised is tested before the out-pointer.
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF("root", "calvin", nullptr), 0xE00A);
    EXPECT_EQ(LogLinesWith("CreateRedfishBasicAuthIF Ret Code = 57354").size(), 2u);
}

TEST(BasicAuth, BeforeInitializeWithClosedLogWritesNoFile)
{
    IZEPRedfishBasicAuthMethod* method = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF("root", "calvin", &method), 0xE00A);
    EXPECT_EQ(method, nullptr);
    InitializeLibrary();  // opens the log now: the earlier line is gone
    EXPECT_TRUE(LogLinesWith("CreateRedfishBasicAuthIF").empty());
}

TEST(BasicAuth, NullOutPointerGivesInvalidArgument)
{
    InitializeLibrary();
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF("root", "calvin", nullptr), 0xE00B);
    EXPECT_EQ(LogLinesWith("CreateRedfishBasicAuthIF Ret Code = 57355").size(), 1u);
}

TEST(BasicAuth, StoresTheTextsUnchanged)
{
    InitializeLibrary();
    const std::string longName(5000, 'u');
    const std::string unicode = "r\xC3\xB6\xC3\xB6t \xE2\x82\xAC:\"'";
    // The explicit length 3 keeps the NUL inside "a\0b"; without it the string would end after
    // "a". The other cases cover empty texts, great length, bytes outside ASCII and quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"root", "calvin"}, {"", ""}, {longName, unicode}, {unicode, std::string("a\0b", 3)}};
    for (const auto& c : cases) {
        IZEPRedfishBasicAuthMethod* raw = nullptr;
        ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF(c.first, c.second, &raw), 0);
        std::unique_ptr<IZEPRedfishBasicAuthMethod> method(raw);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->GetUsername(), c.first);
        EXPECT_EQ(method->GetPassword(), c.second);
    }
    // One success line for each of the four cases.
    EXPECT_EQ(LogLinesWith("CreateRedfishBasicAuthIF Ret Code = 0").size(), 4u);
}

TEST(BasicAuth, GettersReturnIndependentCopies)
{
    InitializeLibrary();
    IZEPRedfishBasicAuthMethod* raw = nullptr;
    std::string user = "admin";
    std::string password = "secret";
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF(user, password, &raw), 0);
    std::unique_ptr<IZEPRedfishBasicAuthMethod> method(raw);
    user[0] = 'X';  // the caller's texts were copied
    password.clear();
    // Changing the returned strings must not reach the stored ones, which the second pair of calls
    // reads again.
    std::string got = method->GetUsername();
    got += "changed";
    std::string pw = method->GetPassword();
    pw[0] = 'Z';
    EXPECT_EQ(method->GetUsername(), "admin");
    EXPECT_EQ(method->GetPassword(), "secret");
}

TEST(BasicAuth, OutlivesFinalizeAndNeverLogsThePassword)
{
    InitializeLibrary();
    IZEPRedfishBasicAuthMethod* raw = nullptr;
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF("operator", "Pa55-w0rd!", &raw), 0);
    std::unique_ptr<IZEPRedfishBasicAuthMethod> method(raw);
    EXPECT_EQ(API_ZEP_REDFISH::Finalize(), 0);
    EXPECT_EQ(method->GetPassword(), "Pa55-w0rd!");
    // The object is destroyed before the log is read, so that anything its destructor might log is
    // searched too.
    method.reset();
    EXPECT_EQ(simhost::ReadFile(LogPath()).find("Pa55-w0rd!"), std::string::npos);
}
