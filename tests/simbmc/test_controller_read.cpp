// The simulated controller's reading model, driven by the curl tool: the
// update service of both kinds, the firmware inventory, the system and
// manager resources, the QV status action, edits and faults.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "simbmc/curl_tool.h"
#include "simbmc/simbmc.h"

using simbmc::Controller;
using simbmc::FirmwareItem;
using simbmc::Kind;
using simbmc_test::Curl;
using simbmc_test::CurlRun;

namespace {

// Lets unique_ptr release a parsed tree with cJSON_Delete, which frees the root and everything
// below it.
struct JsonDelete {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;

// One exchange taken apart. exitCode is curl's own result and status the HTTP one. json owns the
// tree, so a cJSON pointer taken from it is valid only while this object keeps that tree; it is
// null when the body is not JSON.
struct Fetched {
    int exitCode;
    int status;
    std::string headers;
    std::string body;
    Json json;
};

// Runs curl so that headers, body and status code arrive on one stdout, then cuts that text from
// both ends. For example "HTTP/1.1 200 OK\r\nA: b\r\n\r\n{}\n200" gives status 200 and body "{}".
Fetched fetch(const Controller& bmc, const std::string& path, const std::string& method = "GET",
              const std::string& body = "")
{
    std::vector<std::string> args = {"-u", "root:calvin", "-D", "-",
                                     "-X", method,        "-w", "\n%{http_code}"};
    if (!body.empty())
        args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    args.push_back(bmc.Url(path));
    CurlRun run = Curl(args);
    Fetched f{run.exitCode, 0, "", "", nullptr};
    // The -w format puts a newline before the code and none after it, so the last newline is the
    // separator however many the body holds.
    const std::string::size_type nl = run.output.rfind('\n');
    f.status = std::stoi(run.output.substr(nl + 1));
    // The first blank line ends the headers. Keeping two characters past it leaves the last header
    // its line end, so a search for a full "\r\n...\r\n" line can match that one too.
    const std::string::size_type split = run.output.find("\r\n\r\n");
    f.headers = run.output.substr(0, split + 2);
    // Skips the four characters of the blank line and stops before the separator: with split 100
    // and nl 150 the body is the 46 characters from 104.
    f.body = run.output.substr(split + 4, nl - split - 4);
    f.json.reset(cJSON_Parse(f.body.c_str()));
    return f;
}

// Follows the names down from node and gives the value as text. Strings come without quotes, other
// values as printed JSON (true as "true", 6 as "6", a JSON null as "null"), and an absent one as
// "<missing>". A string "6" and a number 6 therefore look alike.
std::string text(const cJSON* node, const std::vector<const char*>& path)
{
    // cJSON returns null for a lookup in a null node, so once a step is missing the rest of the
    // path stays null.
    for (const char* name : path) node = cJSON_GetObjectItemCaseSensitive(node, name);
    if (cJSON_IsString(node)) return node->valuestring;
    if (node == nullptr) return "<missing>";
    // cJSON allocates the printed text, so it is copied into the string and then released with
    // cJSON_free.
    char* printed = cJSON_PrintUnformatted(node);
    std::string result(printed);
    cJSON_free(printed);
    return result;
}

// The "@odata.id" of each member in collection order. A member without one keeps its place as
// "<missing>"; without a "Members" array the result is empty, as cJSON gives size 0 for null.
std::vector<std::string> memberIds(const cJSON* collection)
{
    std::vector<std::string> ids;
    const cJSON* members = cJSON_GetObjectItemCaseSensitive(collection, "Members");
    for (int i = 0; i < cJSON_GetArraySize(members); ++i)
        ids.push_back(text(cJSON_GetArrayItem(members, i), {"@odata.id"}));
    return ids;
}

}  // namespace

TEST(SimbmcReadModel, UpdateServiceOfBothKinds)
{
    Controller kmote(Kind::Kmote);
    Fetched one = fetch(kmote, simbmc::kUpdateServicePath);
    ASSERT_EQ(200, one.status);
    ASSERT_TRUE(one.json);
    EXPECT_EQ("true", text(one.json.get(), {"ServiceEnabled"}));
    EXPECT_EQ(simbmc::kInventoryPath, text(one.json.get(), {"FirmwareInventory", "@odata.id"}));
    const cJSON* oem = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(one.json.get(), "Actions"), "Oem");
    ASSERT_NE(nullptr, oem);
    // Takes the first action whatever its key is, since only its target matters here.
    EXPECT_EQ(kmote.InstallUri(), text(oem->child, {"target"}));
    EXPECT_EQ("<missing>", text(one.json.get(), {"HttpPushUri"}));

    kmote.SetInstallActions({{"#First", "/first"}, {"#Second", "/second"}});
    // The argument is raw JSON: the inner quotes make the value a string instead of a boolean, and
    // text() then shows it as True.
    kmote.SetServiceEnabled("\"True\"");
    // Assigning to one frees the tree that oem points into, so oem has to be looked up again
    // before its next use.
    one = fetch(kmote, simbmc::kUpdateServicePath);
    oem = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(one.json.get(), "Actions"), "Oem");
    EXPECT_STREQ("#First", oem->child->string);
    // The actions keep the order they were set in, so the second is the first one's next sibling.
    EXPECT_EQ("/second", text(oem->child->next, {"target"}));
    EXPECT_EQ("True", text(one.json.get(), {"ServiceEnabled"}));

    Controller openbmc(Kind::OpenBmc);
    Fetched two = fetch(openbmc, simbmc::kUpdateServicePath);
    // The kind-2 service names its own path as the push target and has no OEM actions.
    EXPECT_EQ(simbmc::kUpdateServicePath, text(two.json.get(), {"HttpPushUri"}));
    EXPECT_EQ(simbmc::kInventoryPath, text(two.json.get(), {"FirmwareInventory", "@odata.id"}));
    EXPECT_EQ("<missing>", text(two.json.get(), {"Actions", "Oem"}));
    openbmc.SetPushUri("");
    EXPECT_EQ("<missing>",
              text(fetch(openbmc, simbmc::kUpdateServicePath).json.get(), {"HttpPushUri"}));
}

TEST(SimbmcReadModel, InventoryCollectionAndMembers)
{
    Controller bmc(Kind::Kmote);
    bmc.SetFirmware(simbmc::SampleInventory(Kind::Kmote));
    // An unlisted item is left out of the collection but still answers at its own URI, as checked
    // further down.
    bmc.AddFirmware(FirmwareItem::Kmote("Installed-7-1.0", "Hidden", "1.0").Unlisted());
    bmc.AddFirmware(FirmwareItem::Kmote("Installed-8-1.0", "No block", "1.0").WithoutOemBlock());
    // OemJson puts the value in as raw JSON, so this DeviceID is a number while the sample items
    // have strings.
    bmc.AddFirmware(
        FirmwareItem::Kmote("Installed-9-1.0", "Numeric", "1.0").OemJson("DeviceID", "4660"));

    Fetched collection = fetch(bmc, bmc.InventoryUri());
    ASSERT_EQ(200, collection.status);
    // The line ends on both sides make this match the complete header line, not just a part of it.
    EXPECT_NE(std::string::npos, collection.headers.find("\r\nETag: W/\"inv-1\"\r\n"));
    const std::string base = std::string(simbmc::kInventoryPath) + "/";
    // The four sample items come first, then the added ones in order. Installed-7 is unlisted,
    // which leaves 4 + 3 - 1 = 6, the count expected below.
    EXPECT_EQ((std::vector<std::string>{
                  base + "Installed-159-2.19.1", base + "Installed-25227-7.10.30.00",
                  base + "Installed-101548-22.31.6", base + "Previous-159-2.18.0",
                  base + "Installed-8-1.0", base + "Installed-9-1.0"}),
              memberIds(collection.json.get()));
    EXPECT_EQ("6", text(collection.json.get(), {"Members@odata.count"}));

    Fetched nic = fetch(bmc, base + "Installed-101548-22.31.6");
    const std::vector<const char*> block = {"Oem", "Zarn", "ZarnSoftwareInventory"};
    // Reads one property of an item's OEM block by appending its name to a copy of the common
    // path.
    auto oem = [&](const Fetched& f, const char* name) {
        std::vector<const char*> path = block;
        path.push_back(name);
        return text(f.json.get(), path);
    };
    EXPECT_EQ("22.31.6", text(nic.json.get(), {"Version"}));
    EXPECT_EQ("Broadcom Gigabit Ethernet BCM5720", text(nic.json.get(), {"Name"}));
    EXPECT_EQ("165F", oem(nic, "DeviceID"));
    EXPECT_EQ("08FF", oem(nic, "SubDeviceID"));
    EXPECT_EQ("14E4", oem(nic, "VendorID"));
    EXPECT_EQ("1028", oem(nic, "SubVendorID"));
    EXPECT_EQ("101548", oem(nic, "ComponentID"));
    EXPECT_EQ("FRMW", oem(nic, "ComponentType"));
    EXPECT_EQ("Broadcom Gigabit Ethernet BCM5720", oem(nic, "ElementName"));
    EXPECT_EQ("<missing>", oem(fetch(bmc, base + "Installed-159-2.19.1"), "DeviceID"));
    EXPECT_EQ("4660", oem(fetch(bmc, base + "Installed-9-1.0"), "DeviceID"));
    EXPECT_EQ("<missing>", text(fetch(bmc, base + "Installed-8-1.0").json.get(), {"Oem"}));
    EXPECT_EQ(200, fetch(bmc, base + "Installed-7-1.0").status);
    // An unknown member is 404, while a known one asked with an unsupported method is 405.
    EXPECT_EQ(404, fetch(bmc, base + "Installed-404").status);
    EXPECT_EQ(405, fetch(bmc, base + "Installed-9-1.0", "DELETE").status);

    bmc.SetInventoryETag("");
    EXPECT_EQ(std::string::npos, fetch(bmc, bmc.InventoryUri()).headers.find("ETag"));

    Controller two(Kind::OpenBmc);
    two.SetFirmware(simbmc::SampleInventory(Kind::OpenBmc));
    // Kind-2 items carry their details at the top level and have no "Oem" block.
    Fetched bios = fetch(two, base + "bios_active");
    EXPECT_EQ("Host BIOS", text(bios.json.get(), {"Description"}));
    EXPECT_EQ("Installed", text(bios.json.get(), {"InstanceType"}));
    EXPECT_EQ("1.4.2", text(bios.json.get(), {"Version"}));
    EXPECT_EQ("913", text(bios.json.get(), {"SoftwareId"}));
    EXPECT_EQ("<missing>", text(bios.json.get(), {"Oem"}));
    EXPECT_EQ("Staged", text(fetch(two, base + "bmc_staged").json.get(), {"InstanceType"}));
}

TEST(SimbmcReadModel, SystemManagerAndScriptedQvStatus)
{
    Controller bmc(Kind::Kmote);
    EXPECT_EQ("1234", text(fetch(bmc, simbmc::kSystemPath).json.get(),
                           {"Oem", "Zarn", "ZarnSystem", "SystemID"}));
    bmc.SetSystemId("255");
    EXPECT_EQ("255", text(fetch(bmc, simbmc::kSystemPath).json.get(),
                          {"Oem", "Zarn", "ZarnSystem", "SystemID"}));
    bmc.SetFirmwareVersion("7.00.00.01");
    EXPECT_EQ("7.00.00.01", text(fetch(bmc, simbmc::kManagerPath).json.get(), {"FirmwareVersion"}));

    // Each accepted call takes the next state and the last one repeats, so the four calls below
    // see "Ready" twice. The lower-case "ready" must come through unchanged.
    bmc.SetQvStatus({"NotReady", "ready", "Ready"});
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(
            text(fetch(bmc, simbmc::kQvStatusPath, "POST", "{\n}").json.get(), {"QVStatus"}));
    EXPECT_EQ((std::vector<std::string>{"NotReady", "ready", "Ready", "Ready"}), seen);
    EXPECT_EQ(4, bmc.QvCalls());
    // A wrong method and a body that is not JSON are both refused before they count as a call, so
    // QvCalls() stays at 4.
    EXPECT_EQ(405, fetch(bmc, simbmc::kQvStatusPath).status);
    EXPECT_EQ(400, fetch(bmc, simbmc::kQvStatusPath, "POST", "not json").status);
    EXPECT_EQ(4, bmc.QvCalls());
}

TEST(SimbmcReadModel, EditsAndFaultsOnDemand)
{
    Controller bmc(Kind::Kmote);
    // Edits name a property by its path within the resource, with '/' between levels. Omit removes
    // only the last level; the enclosing ZarnSystem object stays, as checked below.
    bmc.Omit(simbmc::kSystemPath, "Oem/Zarn/ZarnSystem/SystemID");
    bmc.Omit(simbmc::kUpdateServicePath, "FirmwareInventory");
    // The replacement is raw JSON. A property that is present with null reads as "null", which
    // differs from the "<missing>" of an omitted one.
    bmc.Override(simbmc::kUpdateServicePath, "Actions/Oem/#ZarnUpdateService.Install/target",
                 "null");
    // The second member is an empty object, so its place in the id list must read "<missing>".
    bmc.Override(bmc.InventoryUri(), "Members", "[{\"@odata.id\":\"/a/installed\"},{}]");
    Fetched system = fetch(bmc, simbmc::kSystemPath);
    EXPECT_EQ("<missing>", text(system.json.get(), {"Oem", "Zarn", "ZarnSystem", "SystemID"}));
    EXPECT_NE("<missing>", text(system.json.get(), {"Oem", "Zarn", "ZarnSystem"}));
    Fetched service = fetch(bmc, simbmc::kUpdateServicePath);
    EXPECT_EQ("<missing>", text(service.json.get(), {"FirmwareInventory"}));
    EXPECT_EQ("null",
              text(service.json.get(), {"Actions", "Oem", "#ZarnUpdateService.Install", "target"}));
    EXPECT_EQ((std::vector<std::string>{"/a/installed", "<missing>"}),
              memberIds(fetch(bmc, bmc.InventoryUri()).json.get()));
    bmc.ClearEdits();
    EXPECT_NE("<missing>",
              text(fetch(bmc, simbmc::kUpdateServicePath).json.get(), {"FirmwareInventory"}));

    for (int status : {401, 404, 503}) {
        // Each fault replaces the one before it on the same path, and the error answers still have
        // a JSON body with an "error" member.
        bmc.Fault(simbmc::kManagerPath, status);
        Fetched f = fetch(bmc, simbmc::kManagerPath);
        EXPECT_EQ(status, f.status);
        EXPECT_NE("<missing>", text(f.json.get(), {"error"}));
    }
    // Replaces the 503 left over from the loop. The status is 200 but the body does not parse, so
    // json stays null.
    bmc.Answer("GET", simbmc::kManagerPath, simbmc::Response::Text("<html>no</html>"));
    Fetched notJson = fetch(bmc, simbmc::kManagerPath);
    EXPECT_EQ(200, notJson.status);
    EXPECT_FALSE(notJson.json);
    // A script can hand a request back to the model.
    bmc.Script("GET", simbmc::kManagerPath,
               {simbmc::Response::Error(503), simbmc::Response::Model()});
    EXPECT_EQ(503, fetch(bmc, simbmc::kManagerPath).status);
    // The script's second entry passes this request to the model, whose own version shows that
    // neither the fault nor the HTML answer is still in force.
    EXPECT_EQ("7.10.30.00", text(fetch(bmc, simbmc::kManagerPath).json.get(), {"FirmwareVersion"}));
}
