// The firmware inventory reader, its factory and its results, against the
// simulated controller of both kinds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZEPImplRedfishSoftwareInventory.h"
#include "redfish/reading_support.h"
#include "simbmc/controller.h"
#include "simhost.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

using reading::LogLinesWith;
using reading::Session;
using simbmc::FirmwareItem;

// Sets the controller kind of a reader, as the controller-kind query of a
// token-authenticated read would.
class ZEPInventoryTestAccess {
public:
    // Works through friendship with the concrete reader. The ASSERT leaves only this helper, so
    // after a failed cast the calling test runs on with the kind unset.
    static void SetKind(IZEPRedfishSoftwareInventory* reader, ZEP_BMC_TYPES kind)
    {
        auto* impl = dynamic_cast<ZEPImplRedfishSoftwareInventory*>(reader);
        ASSERT_NE(impl, nullptr);
        impl->m_bmcType = kind;
    }
};

namespace {

const std::string kService = "/redfish/v1/UpdateService";
const std::string kInventory = "/redfish/v1/UpdateService/FirmwareInventory";

// Creates a reader through the public factory and presets its kind. The factory sends one GET to
// the update service, so tests that count requests clear them after this call. On failure it
// records the error and returns null; EXPECT is used because ASSERT cannot leave a function that
// returns a value.
std::unique_ptr<IZEPRedfishSoftwareInventory> MakeReader(const ZEPRedfishConnection& connection,
                                                         ZEP_BMC_TYPES kind = ZEP_BMC_KMOTE)
{
    IZEPRedfishSoftwareInventory* raw = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishInventoryIF(connection, &raw), 0);
    std::unique_ptr<IZEPRedfishSoftwareInventory> reader(raw);
    if (reader) ZEPInventoryTestAccess::SetKind(reader.get(), kind);
    return reader;
}

// The result owns the records, and the device pointers are borrowed from it, so they are valid
// only while this object keeps its result. The initial code of -1 is overwritten by RunRead.
struct Read {
    int rc = -1;
    std::unique_ptr<IZEPRedfishInventoryResult> result;
    std::vector<IZEPDeviceInfo*> devices;
};

// Runs one full read and takes ownership of the result. Use it only where the reader is expected
// to write the pointer, which includes a failed collection read that writes null. Tests for calls
// that leave the pointer alone use Inventory directly.
Read RunRead(IZEPRedfishSoftwareInventory& reader)
{
    Read read;
    IZEPRedfishInventoryResult* raw = reinterpret_cast<IZEPRedfishInventoryResult*>(0x77);
    read.rc = reader.Inventory(&raw);
    // The marker is not a real object. It must be replaced by null before the smart pointer takes
    // it, or the destructor would delete an invalid address.
    if (raw == reinterpret_cast<IZEPRedfishInventoryResult*>(0x77)) {
        ADD_FAILURE() << "result pointer not written";
        raw = nullptr;
    }
    read.result.reset(raw);
    if (read.result) read.devices = read.result->GetDeviceList();
    return read;
}

// Keeps the order and the duplicates of the list, so a comparison checks both.
std::vector<std::string> DisplayNames(const std::vector<IZEPDeviceInfo*>& devices)
{
    std::vector<std::string> names;
    for (const IZEPDeviceInfo* d : devices) names.push_back(d->GetDisplayName());
    return names;
}

// Gives each request as method and path, such as "GET /redfish/v1/UpdateService", in the order the
// controller recorded them.
std::vector<std::string> GetPaths(const simbmc::Server& bmc)
{
    std::vector<std::string> paths;
    for (const simbmc::Request& r : bmc.Requests()) paths.push_back(r.method + " " + r.path);
    return paths;
}

}  // namespace

// ---- factory -----------------------------------------------------------------

TEST(InventoryFactory, NotInitializedIsReportedFirstAndLogged)
{
    // No Session is made here, so the library stays uninitialized. The logger is started by hand
    // because the test still reads the log.
    CLogger::GetInstance()->Initialize(reading::LogPath());
    ZEPRedfishConnection connection{};
    IZEPRedfishSoftwareInventory* sentinel = reinterpret_cast<IZEPRedfishSoftwareInventory*>(0x10);
    IZEPRedfishSoftwareInventory* out = sentinel;
    // The empty connection would be an invalid argument too (0xE00B in the next test), so 0xE00A
    // shows that the initialization check comes first. The null pointer below makes the same
    // point.
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishInventoryIF(connection, &out), 0xE00A);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishInventoryIF(connection, nullptr), 0xE00A);
    // The log prints codes in decimal: 0xE00A is 57344 + 10 = 57354. Both calls above leave a
    // line.
    EXPECT_EQ(LogLinesWith("CreateRedfishInventoryIF Ret Code = 57354").size(), 2u);
}

TEST(InventoryFactory, ResultsAndUpdateServiceReads)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // setUp may change the connection, the controller or neither. serviceReads is 0 for arguments
    // that must be refused before anything is sent.
    struct Case {
        const char* name;
        std::function<void(ZEPRedfishConnection&)> setUp;
        int rc;
        size_t serviceReads;
    };
    const Case cases[] = {
        {"ok", [](ZEPRedfishConnection&) {}, 0, 1},
        // The inventory factory needs the inventory URI only.
        {"no install action", [&](ZEPRedfishConnection&) { bmc.SetInstallActions({}); }, 0, 1},
        {"null out", [](ZEPRedfishConnection&) {}, 0xE00B, 0},
        {"empty host", [](ZEPRedfishConnection& c) { c.socket.host.clear(); }, 0xE00B, 0},
        {"null method", [](ZEPRedfishConnection& c) { c.authentication.method = nullptr; }, 0xE00B,
         0},
        {"no FirmwareInventory",
         [&](ZEPRedfishConnection&) { bmc.Omit(kService, "FirmwareInventory"); }, 0xE005, 1},
        {"no @odata.id",
         [&](ZEPRedfishConnection&) { bmc.Override(kService, "FirmwareInventory", "{}"); }, 0xE005,
         1},
        {"404", [&](ZEPRedfishConnection&) { bmc.Fault(kService, 404); }, 0xE005, 1},
        {"401", [&](ZEPRedfishConnection&) { bmc.Fault(kService, 401); }, 0xE005, 1},
        {"not JSON",
         [&](ZEPRedfishConnection&) { bmc.Answer("GET", kService, simbmc::Response::Text("x")); },
         0xE005, 1},
    };
    for (const Case& c : cases) {
        // The cases share one controller, so edits, scripted answers and recorded requests of the
        // previous case are dropped first.
        bmc.ClearEdits();
        bmc.ClearScripts();
        bmc.ClearRequests();
        // One case empties the install actions, so they are put back for each round.
        bmc.SetInstallActions({{"#Install", simbmc::kInstallPath}});
        // A fresh copy per round: the cases that clear the host or the method must not spoil the
        // shared connection.
        ZEPRedfishConnection connection = session.connection;
        c.setUp(connection);
        IZEPRedfishSoftwareInventory* sentinel =
            reinterpret_cast<IZEPRedfishSoftwareInventory*>(0x20);
        IZEPRedfishSoftwareInventory* out = sentinel;
        // The case is recognized by its name, so renaming "null out" in the table would silently
        // turn it into a plain successful call.
        const bool nullOut = std::string(c.name) == "null out";
        EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishInventoryIF(connection, nullOut ? nullptr : &out),
                  c.rc)
            << c.name;
        EXPECT_EQ(bmc.Count("GET", kService), c.serviceReads) << c.name;
        EXPECT_EQ(bmc.RequestCount(), c.serviceReads) << c.name;  // nothing else is read
        if (c.rc == 0) {
            EXPECT_NE(out, sentinel);
            // On success the caller owns the reader. On failure the pointer still holds the marker
            // and must not be deleted.
            delete out;
        } else {
            EXPECT_EQ(out, sentinel) << c.name;
        }
    }
    // The totals follow from the table: two cases succeed, three are refused as arguments (0xE00B
    // = 57355) and five fail at the update service (0xE005 = 57349). Adding a case changes one of
    // them.
    EXPECT_EQ(LogLinesWith("CreateRedfishInventoryIF Ret Code = 0").size(), 2u);
    EXPECT_EQ(LogLinesWith("CreateRedfishInventoryIF Ret Code = 57355").size(), 3u);
    EXPECT_EQ(LogLinesWith("CreateRedfishInventoryIF Ret Code = 57349").size(), 5u);
}

TEST(InventoryFactory, ReaderUsesTheURIThatTheServiceNames)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // The URI must be set before the reader is made, because the factory is what asks the service
    // for it.
    bmc.SetInventoryUri("/redfish/v1/Other/Firmware");
    bmc.SetFirmware({FirmwareItem::Kmote("Installed-1", "NIC", "1.0").Oem("ComponentID", "1")});
    auto reader = MakeReader(session.connection);
    const Read read = RunRead(*reader);
    EXPECT_EQ(read.rc, 0);
    // The requests are not cleared here, so the factory's own service read comes first. The
    // collection and the member then follow under the replaced URI.
    EXPECT_EQ(GetPaths(bmc),
              (std::vector<std::string>{"GET " + kService, "GET /redfish/v1/Other/Firmware",
                                        "GET /redfish/v1/Other/Firmware/Installed-1"}));
    EXPECT_EQ(DisplayNames(read.devices), std::vector<std::string>{"NIC"});
}

// ---- kMOTE controller ----------------------------------------------------------

TEST(InventoryKmote, SampleInventoryGivesTheInstalledComponentsInOrder)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    auto reader = MakeReader(session.connection);
    // Drops the factory's service read, so the list below holds only what the inventory read
    // sends.
    bmc.ClearRequests();
    const Read read = RunRead(*reader);
    ASSERT_EQ(read.rc, 0);
    ASSERT_EQ(read.devices.size(), 3u);
    // Members are fetched one at a time in collection order, and the records keep that order.
    EXPECT_EQ(GetPaths(bmc), (std::vector<std::string>{
                                 "GET " + kInventory,
                                 "GET " + kInventory + "/Installed-159-2.19.1",
                                 "GET " + kInventory + "/Installed-25227-7.10.30.00",
                                 "GET " + kInventory + "/Installed-101548-22.31.6",
                             }));

    const IZEPDeviceInfo* bios = read.devices[0];
    EXPECT_EQ(bios->GetDisplayName(), "BIOS");
    EXPECT_EQ(bios->GetDeviceName(), "BIOS");
    EXPECT_EQ(bios->GetSoftwareVersion(), "2.19.1");
    EXPECT_EQ(bios->GetComponentId(), "159");
    EXPECT_EQ(bios->GetComponentType(), "BIOS");
    EXPECT_EQ(bios->GetDeviceType(), 2);
    const IZEPDeviceInfo::PCIDeviceInfo none = bios->GetPCIDeviceInfo();
    // Joining the four strings checks them at once: the sum is empty only if each part is.
    EXPECT_EQ(none.deviceId + none.subsystemDeviceId + none.vendorId + none.subsystemVendorId, "");

    const IZEPDeviceInfo* nic = read.devices[2];
    EXPECT_EQ(nic->GetDisplayName(), "Broadcom Gigabit Ethernet BCM5720");
    EXPECT_EQ(nic->GetSoftwareVersion(), "22.31.6");
    EXPECT_EQ(nic->GetComponentId(), "101548");
    EXPECT_EQ(nic->GetComponentType(), "FRMW");
    // Type 1 goes with a reported PCI device identifier. The BIOS record above has only a
    // component identifier and gets type 2.
    EXPECT_EQ(nic->GetDeviceType(), 1);
    const IZEPDeviceInfo::PCIDeviceInfo pci = nic->GetPCIDeviceInfo();
    EXPECT_EQ(pci.deviceId, "165F");
    EXPECT_EQ(pci.subsystemDeviceId, "08FF");
    EXPECT_EQ(pci.vendorId, "14E4");
    EXPECT_EQ(pci.subsystemVendorId, "1028");
    // The log still covers the factory call, since ClearRequests empties only the controller's
    // list. That makes 1 + 1 + 3 = 5 lines.
    EXPECT_EQ(LogLinesWith("HTTP Status: 200").size(), 1u + 1u + 3u);  // service, list, members
}

TEST(InventoryKmote, OnlyEntriesNamingInstalledAreRead)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // Name and id are the same, so the display names show which entries were fetched. The
    // component identifier is there because a record without any identifier would be dropped for
    // that reason instead.
    auto item = [](const std::string& id, const std::string& uri) {
        return FirmwareItem::Kmote(id, id, "1").Oem("ComponentID", "7").At(uri);
    };
    bmc.SetFirmware({
        item("a", "/redfish/v1/fw/Installed-a"),
        item("b", "/redfish/v1/fw/installed-b"),  // other letter case: not read
        item("c", "/redfish/v1/fw/Previous-c"),
        item("d", "/redfish/v1/fw/x/NotInstalled-d"),  // substring anywhere
        item("e", "/redfish/v1/fw/INSTALLED-e"),
        item("f", "/redfish/v1/Installed/f"),
    });
    // An entry without "@odata.id" is skipped; a repeated one is read twice.
    bmc.Override(kInventory, "Members/6", "{\"Name\": \"no id\"}");
    // The six items take indexes 0 to 5, so the overrides at 6 and 7 append entries. This one
    // repeats the first URI.
    bmc.Override(kInventory, "Members/7", "{\"@odata.id\": \"/redfish/v1/fw/Installed-a\"}");
    auto reader = MakeReader(session.connection);
    bmc.ClearRequests();
    const Read read = RunRead(*reader);
    ASSERT_EQ(read.rc, 0);
    // "d" matches inside "NotInstalled" and "f" through a directory name, so the filter looks at
    // the whole URI and not just its last segment.
    EXPECT_EQ(DisplayNames(read.devices), (std::vector<std::string>{"a", "d", "f", "a"}));
    // One read of the collection and four of members, the repeated one included. The skipped
    // entries cost no request.
    EXPECT_EQ(bmc.RequestCount(), 5u);
}

TEST(InventoryKmote, DeviceTypeComesFromDeviceIdThenComponentId)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // The first four items and the last carry a usable DeviceID or ComponentID. The others have
    // neither, or have it empty, null or without the OEM block, and must give no record.
    std::vector<FirmwareItem> items = {
        FirmwareItem::Kmote("Installed-pci", "pci", "1")
            .Oem("DeviceID", "1234")
            .Oem("ComponentID", "55"),
        FirmwareItem::Kmote("Installed-comp", "comp", "1")
            .Oem("ComponentID", "56")
            .Oem("VendorID", "8086")
            .Oem("SubVendorID", "1028"),
        FirmwareItem::Kmote("Installed-pciOnly", "pciOnly", "1").Oem("DeviceID", "abcd"),
        FirmwareItem::Kmote("Installed-number", "number", "1").OemJson("DeviceID", "4660"),
        FirmwareItem::Kmote("Installed-neither", "neither", "1").Oem("VendorID", "8086"),
        FirmwareItem::Kmote("Installed-empty", "empty", "1")
            .Oem("DeviceID", "")
            .Oem("ComponentID", ""),
        FirmwareItem::Kmote("Installed-nulls", "nulls", "1")
            .OemJson("DeviceID", "null")
            .OemJson("ComponentID", "null"),
        FirmwareItem::Kmote("Installed-noOem", "noOem", "1")
            .Oem("ComponentID", "9")
            .WithoutOemBlock(),
        // An OEM block under other letter case is found all the same.
        FirmwareItem::Kmote("Installed-case", "case", "1")
            .WithoutOemBlock()
            .MemberJson("oem", "{\"ZARN\": {\"zarnsoftwareinventory\": {\"componentid\": \"3\"}}}"),
    };
    bmc.SetFirmware(items);
    auto reader = MakeReader(session.connection);
    const Read read = RunRead(*reader);
    ASSERT_EQ(read.rc, 0);
    ASSERT_EQ(DisplayNames(read.devices),
              (std::vector<std::string>{"pci", "comp", "pciOnly", "number", "case"}));
    // Both identifiers are present here and DeviceID decides the type, yet the component
    // identifier is still kept in the record.
    EXPECT_EQ(read.devices[0]->GetDeviceType(), 1);
    EXPECT_EQ(read.devices[0]->GetPCIDeviceInfo().deviceId, "1234");
    EXPECT_EQ(read.devices[0]->GetComponentId(), "55");

    // A component record keeps whatever PCI identifiers were reported.
    EXPECT_EQ(read.devices[1]->GetDeviceType(), 2);
    const IZEPDeviceInfo::PCIDeviceInfo comp = read.devices[1]->GetPCIDeviceInfo();
    EXPECT_EQ(comp.deviceId, "");
    EXPECT_EQ(comp.vendorId, "8086");
    EXPECT_EQ(comp.subsystemVendorId, "1028");
    EXPECT_EQ(comp.subsystemDeviceId, "");

    EXPECT_EQ(read.devices[2]->GetDeviceType(), 1);
    EXPECT_EQ(read.devices[2]->GetComponentId(), "");
    EXPECT_EQ(read.devices[3]->GetDeviceType(), 1);
    // A JSON number is accepted and turned into its decimal text, so 4660 becomes "4660".
    EXPECT_EQ(read.devices[3]->GetPCIDeviceInfo().deviceId, "4660");
    EXPECT_EQ(read.devices[4]->GetDeviceType(), 2);
    EXPECT_EQ(read.devices[4]->GetComponentId(), "3");
}

TEST(InventoryKmote, UnreadableMembersAreLeftOut)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    std::vector<FirmwareItem> items;
    for (const char* id :
         {"Installed-1", "Installed-2", "Installed-3", "Installed-4", "Installed-5", "Installed-6"})
        items.push_back(FirmwareItem::Kmote(id, id, "1").Oem("ComponentID", "1"));
    // Listed but not served: the model answers 404.
    items.push_back(FirmwareItem::Kmote("Installed-7", "Installed-7", "1").Oem("ComponentID", "1"));
    bmc.SetFirmware(items);
    // The seven items fill indexes 0 to 6, so this adds an eighth entry whose resource does not
    // exist.
    bmc.Override(kInventory, "Members/7", "{\"@odata.id\": \"" + kInventory + "/Installed-gone\"}");
    // Four kinds of failure follow, each on a member between good ones: two HTTP errors, a body
    // that does not parse and a dropped connection. None of them may end the walk or change the
    // return code.
    bmc.Fault(kInventory + "/Installed-2", 404);
    bmc.Fault(kInventory + "/Installed-3", 401);
    bmc.Answer("GET", kInventory + "/Installed-4", simbmc::Response::Text("not json"));
    bmc.Answer("GET", kInventory + "/Installed-5", simbmc::Response::Drop());
    auto reader = MakeReader(session.connection);
    bmc.ClearRequests();
    const Read read = RunRead(*reader);
    EXPECT_EQ(read.rc, 0);
    EXPECT_EQ(DisplayNames(read.devices),
              (std::vector<std::string>{"Installed-1", "Installed-6", "Installed-7"}));
    // The collection plus eight members: seven items and the one that is gone.
    EXPECT_EQ(bmc.RequestCount(), 1u + 8u);   // each member once, no retry
    EXPECT_EQ(simhost::SleptSeconds(), 0.0);  // no pause between members
}

TEST(InventoryKmote, CollectionWithoutUsableMembersGivesAnEmptyResult)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto reader = MakeReader(session.connection);
    struct Case {
        const char* name;
        std::function<void()> setUp;
    };
    // In each of these the collection request itself is answered with success, so an unusable body
    // counts as an empty inventory and not as an error.
    const Case cases[] = {
        {"empty collection", [] {}},
        {"not JSON", [&] { bmc.Answer("GET", kInventory, simbmc::Response::Text("<xml/>")); }},
        {"empty body", [&] { bmc.Answer("GET", kInventory, simbmc::Response::Status(200)); }},
        {"no Members", [&] { bmc.Omit(kInventory, "Members"); }},
        {"Members not an array", [&] { bmc.Override(kInventory, "Members", "{\"a\": 1}"); }},
        {"no Installed entry",
         [&] {
             bmc.SetFirmware({FirmwareItem::Kmote("Previous-1", "p", "1").Oem("ComponentID", "1")});
         }},
    };
    // One reader serves all rounds, which also shows that a read leaves nothing behind that
    // affects the next one.
    for (const Case& c : cases) {
        bmc.ClearEdits();
        bmc.ClearScripts();
        bmc.SetFirmware({});
        c.setUp();
        const Read read = RunRead(*reader);
        EXPECT_EQ(read.rc, 0) << c.name;
        // An empty inventory still yields a result object, which tells it apart from a failed
        // read, where the pointer is null.
        ASSERT_NE(read.result, nullptr) << c.name;
        EXPECT_TRUE(read.devices.empty()) << c.name;
    }
}

TEST(InventoryKmote, FailedCollectionReadGivesTheCodeAndNoResult)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    auto reader = MakeReader(session.connection);
    // The code is 0xE000 plus the HTTP status: 401 is 0x191 and gives 0xE191, 404 gives 0xE194 and
    // 503 gives 0xE1F7.
    const std::pair<int, int> cases[] = {{401, 0xE191}, {404, 0xE194}, {503, 0xE1F7}};
    for (const auto& c : cases) {
        bmc.Fault(kInventory, c.first);
        bmc.ClearRequests();
        const Read read = RunRead(*reader);
        EXPECT_EQ(read.rc, c.second);
        EXPECT_EQ(read.result, nullptr);
        EXPECT_EQ(bmc.RequestCount(), 1u);  // no member is read
    }
    // With the controller stopped there is no HTTP status to report, so the code comes from
    // another range than the ones above.
    bmc.Stop();
    const Read refused = RunRead(*reader);
    EXPECT_EQ(refused.rc, 0xC007);
    EXPECT_EQ(refused.result, nullptr);
}

TEST(InventoryKmote, WrongCredentialsGiveUnauthorizedWithoutResult)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    bmc.SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    Session session(bmc);
    auto reader = MakeReader(session.connection);
    // The change must come after the reader is made: the factory reads the service with the same
    // credentials and would otherwise fail with 0xE005 before there was a reader to test.
    bmc.SetCredentials("root", "changed");
    const Read read = RunRead(*reader);
    EXPECT_EQ(read.rc, 0xE191);
    EXPECT_EQ(read.result, nullptr);
    // The whole log file is searched, so this covers the lines of the successful factory call as
    // well as those of the rejected read.
    EXPECT_EQ(simhost::ReadFile(reading::LogPath()).find("calvin"), std::string::npos);
}

// ---- OpenBMC-based controller --------------------------------------------------

TEST(InventoryOpenBmc, EveryEntryIsReadAndOnlyInstalledInstancesKept)
{
    simbmc::Controller bmc(simbmc::Kind::OpenBmc);
    Session session(bmc);
    // Each item added to the sample tests one condition: letter case of the instance type, an
    // identifier outside the table, an empty identifier, a known identifier and a missing instance
    // type.
    std::vector<FirmwareItem> items = simbmc::SampleInventory(simbmc::Kind::OpenBmc);
    items.push_back(FirmwareItem::OpenBmc("lower", "Lower case", "1", "913")
                        .Member("InstanceType", "installed"));
    items.push_back(FirmwareItem::OpenBmc("unknown", "Unknown id", "3.0", "777"));
    items.push_back(FirmwareItem::OpenBmc("noid", "No id", "1", ""));
    items.push_back(FirmwareItem::OpenBmc("psu", "PSU", "0.9", "206175"));
    items.push_back(
        FirmwareItem::OpenBmc("notype", "No type", "1", "913").WithoutMember("InstanceType"));
    bmc.SetFirmware(items);
    // The kind given here must match the simulated controller, since it decides which filter and
    // which members the reader uses.
    auto reader = MakeReader(session.connection, ZEP_BMC_OPENBMC);
    bmc.ClearRequests();
    const Read read = RunRead(*reader);
    ASSERT_EQ(read.rc, 0);
    // The instance type is known only from the member itself, so each entry has to be fetched
    // before it can be dropped.
    EXPECT_EQ(bmc.RequestCount(), 1u + items.size());  // no "Installed" filter on the URIs
    // "Unknown id" is kept although its type cannot be found, while "No id" is dropped. What
    // counts is that an identifier is present, not that it is known.
    ASSERT_EQ(DisplayNames(read.devices),
              (std::vector<std::string>{"Host BIOS", "BMC firmware", "Unknown id", "PSU"}));

    const IZEPDeviceInfo* bios = read.devices[0];
    EXPECT_EQ(bios->GetDeviceName(), "Host BIOS");
    EXPECT_EQ(bios->GetSoftwareVersion(), "1.4.2");
    EXPECT_EQ(bios->GetComponentId(), "913");
    // The type comes from the component table, where 913 maps to "BIOS". On the other controller
    // kind it is read from the OEM block.
    EXPECT_EQ(bios->GetComponentType(), "BIOS");
    EXPECT_EQ(bios->GetDeviceType(), 2);
    const IZEPDeviceInfo::PCIDeviceInfo pci = bios->GetPCIDeviceInfo();
    EXPECT_EQ(pci.deviceId + pci.subsystemDeviceId + pci.vendorId + pci.subsystemVendorId, "");
    EXPECT_EQ(read.devices[1]->GetComponentType(), "FRMW");
    EXPECT_EQ(read.devices[1]->GetComponentId(), "48391");
    // An identifier the table does not know gives no type.
    EXPECT_EQ(read.devices[2]->GetComponentType(), "");
    EXPECT_EQ(read.devices[2]->GetDeviceType(), 2);
    EXPECT_EQ(read.devices[3]->GetComponentType(), "FRMW");
    // Looking up the unknown identifier 777 must not insert it, as operator[] on a map would,
    // which would leave seven rows.
    EXPECT_EQ(ZEPImplRedfishSoftwareInventory::m_listCompIDCompType.size(), 6u);

    // Every member that parses logs its instance type, kept or not.
    EXPECT_EQ(LogLinesWith("Instance Type for component (").size(), items.size());
    EXPECT_EQ(LogLinesWith("Instance Type for component (Host BIOS) is : Installed").size(), 1u);
    EXPECT_EQ(
        LogLinesWith("Instance Type for component (BMC firmware (staged)) is : Staged").size(), 1u);
    EXPECT_EQ(LogLinesWith("Instance Type for component (Lower case) is : installed").size(), 1u);
    // With no InstanceType member the line is still written, with nothing after the colon.
    EXPECT_EQ(LogLinesWith("Instance Type for component (No type) is : ").size(), 1u);
}

TEST(InventoryOpenBmc, KmoteOemBlockMeansNothingToTheKindTwoReader)
{
    simbmc::Controller bmc(simbmc::Kind::OpenBmc);
    Session session(bmc);
    bmc.SetFirmware({FirmwareItem::OpenBmc("a", "A", "1", "913")
                         .MemberJson("Oem",
                                     "{\"Zarn\": {\"ZarnSoftwareInventory\": "
                                     "{\"DeviceID\": \"1234\", \"VendorID\": \"8086\"}}}")});
    auto reader = MakeReader(session.connection, ZEP_BMC_OPENBMC);
    const Read read = RunRead(*reader);
    ASSERT_EQ(read.devices.size(), 1u);
    // On the other kind this DeviceID would give type 1 and fill the PCI fields. Here SoftwareId
    // alone decides, so the type is 2 and the fields stay empty.
    EXPECT_EQ(read.devices[0]->GetDeviceType(), 2);
    EXPECT_EQ(read.devices[0]->GetPCIDeviceInfo().deviceId, "");
    EXPECT_EQ(read.devices[0]->GetPCIDeviceInfo().vendorId, "");
}

// ---- QV readiness wait before a read -------------------------------------------

TEST(InventoryQVWait, WaitsOnlyForKmoteWithTheFlagSet)
{
    // When options is false the connection carries no options record at all, and flag then has no
    // effect.
    struct Case {
        const char* name;
        ZEP_BMC_TYPES kind;
        bool options;
        bool flag;
        size_t qvReads;
    };
    // Only the first row meets both conditions. Its two reads are the "Busy" answer and the
    // "Ready" answer that ends the wait.
    const Case cases[] = {
        {"kind 1, flag set", ZEP_BMC_KMOTE, true, true, 2},
        {"kind 1, flag false", ZEP_BMC_KMOTE, true, false, 0},
        {"kind 1, no record", ZEP_BMC_KMOTE, false, false, 0},
        {"kind 2, flag set", ZEP_BMC_OPENBMC, true, true, 0},
    };
    for (const Case& c : cases) {
        simbmc::Controller bmc(c.kind == ZEP_BMC_KMOTE ? simbmc::Kind::Kmote
                                                       : simbmc::Kind::OpenBmc);
        Session session(bmc);
        bmc.SetFirmware(simbmc::SampleInventory(bmc.GetKind()));
        bmc.SetQvStatus({"Busy", "Ready"});
        // The connection stores only a pointer to this local, so it is declared before the reader
        // and outlives it within the round.
        ZEPRedfishUpdateOptions options = reading::DefaultOptions();
        options.waitForQVReady = c.flag;
        session.connection.options = c.options ? &options : nullptr;
        auto reader = MakeReader(session.connection, c.kind);
        bmc.ClearRequests();
        // Reset after the reader is made, so only pauses taken by the inventory read are counted.
        simhost::ResetClock();
        const Read read = RunRead(*reader);
        EXPECT_EQ(read.rc, 0) << c.name;
        EXPECT_FALSE(read.devices.empty()) << c.name;
        EXPECT_EQ(bmc.Count("POST", simbmc::kQvStatusPath), c.qvReads) << c.name;
        // There is one pause of 30 seconds between two status reads, and none after "Ready". The
        // time is simulated, so the test does not really wait.
        EXPECT_EQ(simhost::SleptSeconds(), c.qvReads == 2 ? 30.0 : 0.0) << c.name;
        if (c.qvReads > 0) {
            // The status is read before the collection.
            const std::vector<std::string> paths = GetPaths(bmc);
            // Stops the test before the indexing below if fewer requests were recorded.
            ASSERT_GE(paths.size(), 3u);
            EXPECT_EQ(paths[0], std::string("POST ") + simbmc::kQvStatusPath);
            EXPECT_EQ(paths[1], std::string("POST ") + simbmc::kQvStatusPath);
            EXPECT_EQ(paths[2], "GET " + kInventory);
        }
        // The factory never waits.
        API_ZEP_REDFISH::Finalize();
    }
}

// A controller that does not become ready delays the read but does not prevent it: the wait ends
// at its limit and the inventory is read as usual.
TEST(InventoryQVWait, ReadGoesOnWhenTheWaitGivesUp)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    bmc.SetQvStatus({"NotReady"});
    ZEPRedfishUpdateOptions options = reading::DefaultOptions();
    options.waitForQVReady = true;
    // Even with a limit of 0 the status is read once and one 30-second pause follows before the
    // limit ends the wait. That is why one POST and one sleep are expected.
    options.qvMaxWaitSeconds = 0;
    session.connection.options = &options;
    auto reader = MakeReader(session.connection);
    simhost::ResetClock();
    const Read read = RunRead(*reader);
    EXPECT_EQ(read.rc, 0);
    EXPECT_EQ(read.devices.size(), 3u);
    EXPECT_EQ(bmc.Count("POST", simbmc::kQvStatusPath), 1u);
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>{30.0});
}

// ---- the reader's other paths ----------------------------------------------------

TEST(InventoryReader, PerDeviceReadIsNotImplemented)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto reader = MakeReader(session.connection);
    bmc.ClearRequests();
    IZEPRedfishInventoryResult* sentinel = reinterpret_cast<IZEPRedfishInventoryResult*>(0x30);
    IZEPRedfishInventoryResult* out = sentinel;
    // This is the two-argument overload. It answers 0xE000 whatever it is given and leaves the
    // result pointer alone.
    EXPECT_EQ(reader->Inventory(nullptr, &out), 0xE000);
    EXPECT_EQ(out, sentinel);
    // The device address is made up, so this call also relies on the method not touching its
    // argument.
    EXPECT_EQ(reader->Inventory(reinterpret_cast<const IZEPDeviceInfo*>(0x40), nullptr), 0xE000);
    EXPECT_EQ(bmc.RequestCount(), 0u);
    EXPECT_EQ(LogLinesWith("Not Implemented").size(), 2u);
}

TEST(InventoryReader, NullResultPointerSendsNothing)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    ZEPRedfishUpdateOptions options = reading::DefaultOptions();
    // The flag is set so that a wait started before the pointer check would show up as a POST
    // request.
    options.waitForQVReady = true;
    session.connection.options = &options;
    auto reader = MakeReader(session.connection);
    bmc.ClearRequests();
    EXPECT_EQ(reader->Inventory(nullptr), 0xE000);
    EXPECT_EQ(bmc.RequestCount(), 0u);  // neither the QV status nor the collection
}

TEST(InventoryReader, TokenReadWithoutControllerKindFails)
{
    // Hands out a fixed token, so the test can tell the bearer scheme from a password login and
    // search the log for the token afterwards.
    class Token : public IZEPRedfishOAuthMethod {
    public:
        std::string GetOAuthToken() override { return "tok-123"; }
    };
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    bmc.SetToken("tok-123");
    bmc.SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    Session session(bmc);
    Token token;
    session.connection.authentication.kind = 0;
    session.connection.authentication.method = &token;
    // The factory is called directly because MakeReader would preset the kind, and the point here
    // is a reader that has to ask for it.
    IZEPRedfishSoftwareInventory* raw = nullptr;
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishInventoryIF(session.connection, &raw), 0);
    std::unique_ptr<IZEPRedfishSoftwareInventory> reader(raw);
    // The first recorded request is the factory's service read, which already uses the token.
    EXPECT_EQ(bmc.Requests()[0].authScheme, "bearer");
    bmc.ClearRequests();

    // The controller kind is asked on every read over the OEM IPMI channel;
    // with no channel to ask, the read stops before any request.
    IZEPRedfishInventoryResult* sentinel = reinterpret_cast<IZEPRedfishInventoryResult*>(0x50);
    IZEPRedfishInventoryResult* out = sentinel;
    EXPECT_EQ(reader->Inventory(&out), 0xE000);
    // Unlike a failed collection read, which writes null, this early exit leaves the pointer as it
    // was. RunRead would report that as a failure, so it is not used here.
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(bmc.RequestCount(), 0u);
    EXPECT_EQ(LogLinesWith("Failed to retreive BMC type.").size(), 1u);
    EXPECT_EQ(simhost::ReadFile(reading::LogPath()).find("tok-123"), std::string::npos);
}

TEST(InventoryReader, ComponentTableHoldsSixRowsAfterManyReaders)
{
    // The table is static and shared by the readers, so this check holds only if nothing earlier
    // in the same process has filled it.
    EXPECT_TRUE(ZEPImplRedfishSoftwareInventory::m_listCompIDCompType.empty());
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    std::vector<std::unique_ptr<IZEPRedfishSoftwareInventory>> readers;
    // Repeated construction, destruction and one more construction must neither add rows nor lose
    // them.
    for (int i = 0; i < 5; ++i) readers.push_back(MakeReader(session.connection));
    readers.clear();
    readers.push_back(MakeReader(session.connection));
    const std::map<std::string, std::string> expected = {
        {"913", "BIOS"},    {"48391", "FRMW"}, {"207814", "FRMW"},
        {"209463", "FRMW"}, {"51948", "FRMW"}, {"206175", "FRMW"},
    };
    // Compares the whole map, so a wrong type or a foreign identifier fails as well as a wrong
    // count.
    EXPECT_EQ(ZEPImplRedfishSoftwareInventory::m_listCompIDCompType, expected);
}

TEST(InventoryReader, ExportedMemberNames)
{
    // These constants are the exact member names and paths used with the controller, so a changed
    // letter would break lookups or requests.
    const std::pair<const char*, const char*> names[] = {
        {gjNameStr, "Name"},
        {gjVersionStr, "Version"},
        {gjOemStr, "Oem"},
        {gjZarnStr, "Zarn"},
        {gjZarnSoftwareInventoryStr, "ZarnSoftwareInventory"},
        {gjElementNameStr, "ElementName"},
        {gjComponentTypeStr, "ComponentType"},
        {gjComponentIDStr, "ComponentID"},
        {gjDeviceIDStr, "DeviceID"},
        {gjSubDeviceIDStr, "SubDeviceID"},
        {gjVendorIDStr, "VendorID"},
        {gjSubVendorIDStr, "SubVendorID"},
        {gjNameStrJVB, "Description"},
        {gjInstanceTypeJVB, "InstanceType"},
        {gjComponentIDStrJVB, "SoftwareId"},
        {REDFISH_V1_QV_ATTRIBUTES_URL, "/redfish/v1/Systems/System.Embedded.1"},
        {REDFISH_V1_KMOTE_URL, "/redfish/v1/Managers/kMOTE.Embedded.1"},
        {REDFISH_V1_QV_SERVICE_URL,
         "/redfish/v1/Managers/kMOTE.Embedded.1/Oem/Zarn/ZarnQVService/Actions/"
         "ZarnQVService.GetRemoteServicesAPIStatus"},
    };
    // Compares the characters and not the pointers, since the two strings live at different
    // addresses.
    for (const auto& n : names) EXPECT_STREQ(n.first, n.second);
}

// ---- results ---------------------------------------------------------------------

TEST(InventoryResult, RecordsOutliveTheReaderAndTheLibrary)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    // Declared outside the block so that the results outlive the reader and the session made
    // inside it.
    std::unique_ptr<IZEPRedfishInventoryResult> first;
    std::unique_ptr<IZEPRedfishInventoryResult> second;
    {
        Session session(bmc);
        bmc.SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
        auto reader = MakeReader(session.connection);
        IZEPRedfishInventoryResult* raw = nullptr;
        ASSERT_EQ(reader->Inventory(&raw), 0);
        // Ownership moves to the smart pointer here, so raw can be reused for the second read
        // without losing the first result.
        first.reset(raw);
        // Each read is complete and independent.
        ASSERT_EQ(reader->Inventory(&raw), 0);
        second.reset(raw);
    }
    ASSERT_EQ(API_ZEP_REDFISH::Finalize(), 0);
    // With the library finalized and the controller stopped, the checks below can only pass if the
    // records hold their own data.
    bmc.Stop();

    std::vector<IZEPDeviceInfo*> a = first->GetDeviceList();
    std::vector<IZEPDeviceInfo*> b = first->GetDeviceList();
    ASSERT_EQ(a.size(), 3u);
    // The vectors hold pointers, so equality means the very same record objects and not just equal
    // contents.
    EXPECT_EQ(a, b);  // same records, same order
    a.clear();        // a copy: the result keeps its list
    EXPECT_EQ(first->GetDeviceList(), b);
    EXPECT_EQ(b[2]->GetPCIDeviceInfo().vendorId, "14E4");
    EXPECT_EQ(b[1]->GetSoftwareVersion(), "7.10.30.00");

    std::vector<IZEPDeviceInfo*> other = second->GetDeviceList();
    ASSERT_EQ(other.size(), 3u);
    EXPECT_NE(other[0], b[0]);  // a second read makes its own records
    EXPECT_EQ(DisplayNames(other), DisplayNames(b));
    // Deleting each result frees its own records once (the sanitizer build
    // reports a double or missing free).
    first.reset();
    // The first result is gone and the pointers in b dangle from here on. The second result's
    // records must still be readable, which shows that nothing is shared.
    EXPECT_EQ(other[1]->GetComponentId(), "25227");
    second.reset();
}

// A member URI that is no absolute path is not read: "@[::1]/..." after
// "https://127.0.0.1" would reach another host with the credentials.
TEST(InventoryKmote, MembersThatAreNoResourcePathAreNotRead)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetFirmware({FirmwareItem::Kmote("Installed-1", "one", "1").Oem("ComponentID", "1")});
    // Each of the four added entries contains "Installed", so the name filter alone would let them
    // through. They fail for other reasons: no leading slash, a relative path, a blank in the
    // path, and an object in place of a string.
    bmc.Override(kInventory, "Members/1",
                 "{\"@odata.id\": \"@[::1]" + kInventory + "/Installed-1\"}");
    bmc.Override(kInventory, "Members/2", "{\"@odata.id\": \"redfish/v1/Installed-relative\"}");
    bmc.Override(kInventory, "Members/3", "{\"@odata.id\": \"/redfish/v1/Installed x\"}");
    bmc.Override(kInventory, "Members/4", "{\"@odata.id\": {\"Installed\": 1}}");
    auto reader = MakeReader(session.connection);
    bmc.ClearRequests();
    const Read read = RunRead(*reader);
    EXPECT_EQ(read.rc, 0);
    EXPECT_EQ(DisplayNames(read.devices), std::vector<std::string>{"one"});
    EXPECT_EQ(GetPaths(bmc), (std::vector<std::string>{"GET " + kInventory,
                                                       "GET " + kInventory + "/Installed-1"}));
    // Checks the address family as well as the paths, because a URI that redirects the host could
    // still end in the expected path.
    for (const simbmc::Request& r : bmc.Requests()) EXPECT_FALSE(r.ipv6);
    // One line for each of the four rejected entries, so they are reported and not dropped
    // silently.
    EXPECT_EQ(LogLinesWith("Ignoring member that is not a resource path").size(), 4u);
}

// A long collection is walked once: with 300000 entries a walk that looks
// each entry up by its index takes minutes, one walk takes milliseconds.
TEST(InventoryKmote, LongCollectionIsReadInOneWalk)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // The member is served by the model as usual. Only the collection document is replaced below.
    bmc.SetFirmware({FirmwareItem::Kmote("Installed-last", "last", "1").Oem("ComponentID", "1")});
    auto reader = MakeReader(session.connection);
    const int entries = 300000;
    std::string body = "{\"Members\": [";
    for (int i = 0; i < entries; ++i)
        body += "{\"@odata.id\": \"" + kInventory + "/Previous-" + std::to_string(i) + "\"},";
    // The wanted entry comes last, so the reader has to get past all the others to find it. It
    // also closes the list without a trailing comma.
    body += "{\"@odata.id\": \"" + kInventory + "/Installed-last\"}]}";
    bmc.Answer("GET", kInventory, simbmc::Response::Json(body));
    bmc.ClearRequests();
    const auto start = std::chrono::steady_clock::now();
    const Read read = RunRead(*reader);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(read.rc, 0);
    EXPECT_EQ(DisplayNames(read.devices), std::vector<std::string>{"last"});
    // The collection and the single matching member; the 300000 other entries are filtered by URI
    // without a request.
    EXPECT_EQ(bmc.RequestCount(), 2u);
    // The limit is far above the time of a single walk and below that of indexed lookups, so a
    // slow machine should not fail the test.
    EXPECT_LT(seconds, 30.0);
}
