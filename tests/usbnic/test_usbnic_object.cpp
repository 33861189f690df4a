// The USB network interface object on the controller side, through the
// library's OEM IPMI channel and the simulated IPMI device: the factory,
// IsEnabled, Disable, the state-setting sequence, the enabling with a check,
// the address read, the frame of Enable and the interface name chooser.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZEPImplUsbnicInterface.h"
#include "usbnic_fields.h"
#include "usbnic_support.h"

using namespace usbnictest;
using testlog::LogCount;
using testlog::Logged;

namespace {

// ---- factory ------------------------------------------------------------------

TEST_F(Usbnic, FactoryResults)
{
    // SetUp installs the simulated device but does not initialise the library, so this first call
    // meets an uninitialised library and must leave the pointer null.
    IZEPUsbnicInterface* out = nullptr;
    EXPECT_EQ(ZEP_ERR_NOT_INITIALIZED, API_ZEP_REDFISH::CreateUsbnicInterface(&out));
    EXPECT_EQ(nullptr, out);

    StartLibrary();
    EXPECT_EQ(ZEP_ERR_INVALID_ARG, API_ZEP_REDFISH::CreateUsbnicInterface(nullptr));
    EXPECT_EQ(0, API_ZEP_REDFISH::CreateUsbnicInterface(&out));
    ASSERT_NE(nullptr, out);
    // The fixture owns the object from here, so TearDown destroys it before it finalises the
    // library.
    object.reset(out);
    // The object sends nothing when it is made.
    EXPECT_TRUE(oem.Operations().empty());
    // Return codes are logged in decimal: 0xE00B is 57344 + 11 = 57355.
    EXPECT_EQ(1u, LogCount("CreateUsbnicInterface Ret Code = 57355"));  // 0xE00B
    EXPECT_EQ(1u, LogCount("CreateUsbnicInterface Ret Code = 0"));
}

TEST_F(Usbnic, FactoryWithoutIpmiDevice)
{
    // The nodes go away before the library starts. StartLibrary still expects success, so a
    // missing device shows up only when the factory is called.
    for (const std::string& node : ipmidev::AllNodes()) device.SetPresent(node, false);
    StartLibrary();
    IZEPUsbnicInterface* out = nullptr;
    EXPECT_EQ(ZEP_ERR_IPMI_UNAVAILABLE, API_ZEP_REDFISH::CreateUsbnicInterface(&out));
    EXPECT_EQ(nullptr, out);
    // The same code in decimal: 57359 is 57344 + 15, or 0xE00F.
    EXPECT_TRUE(Logged("CreateUsbnicInterface Ret Code = 57359"));
}

// ---- IsEnabled ----------------------------------------------------------------

TEST_F(Usbnic, IsEnabledReadsTheStateByte)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    EXPECT_EQ(ZEP_ERR_INVALID_ARG, usbnic.IsEnabled(nullptr));
    struct Case {
        uint8_t state;
        bool enabled;
    };
    // The values rule out simpler readings of the byte: 0x40 is not zero and yet means off, and
    // 0xFF has its lowest bit set and yet means off, while 0x15 counts as on just as 0x01 does.
    for (const Case& c : {Case{0x01, true}, Case{0x15, true}, Case{0x00, false}, Case{0x40, false},
                          Case{0xFF, false}}) {
        oem.SetNicState(c.state);
        // Starts as the opposite of the expected answer, so a call that returns 0 without writing
        // the flag fails the test.
        bool enabled = !c.enabled;
        EXPECT_EQ(0, usbnic.IsEnabled(&enabled)) << int(c.state);
        EXPECT_EQ(c.enabled, enabled) << int(c.state);
    }
}

TEST_F(Usbnic, IsEnabledRefusedByTheControllerLeavesTheFlag)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    // The completion code is not passed on here: IsEnabled turns it into ZEP_ERR_USBNIC, whereas
    // localEnable returns the code itself.
    oem.Always(OemOp::NicStatus, OemFault::Code(0xC1));
    // Both starting values are needed, because a call that wrote a fixed true or false on failure
    // would go unnoticed with one of them.
    for (bool before : {true, false}) {
        bool enabled = before;
        EXPECT_EQ(ZEP_ERR_USBNIC, usbnic.IsEnabled(&enabled));
        EXPECT_EQ(before, enabled);
    }
    // Here the exchange itself fails, so there is no completion code to look at; the caller sees
    // the same error.
    oem.Always(OemOp::NicStatus, OemFault::FailSend());
    bool enabled = true;
    EXPECT_EQ(ZEP_ERR_USBNIC, usbnic.IsEnabled(&enabled));
    EXPECT_TRUE(enabled);
}

// ---- Disable and the state-setting sequence --------------------------------------

TEST_F(Usbnic, DisableOfAnInterfaceThisObjectDidNotSwitchOnSendsNothing)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    oem.SetNicState(0x01);
    // Disable goes by the object's own enabled-here flag and not by the controller's state, which
    // is on at this point.
    EXPECT_EQ(0, usbnic.Disable());
    // Found on, so left on: the enabling check does not claim it either.
    bool enabled = false;
    EXPECT_EQ(0, usbnic.localEnable(&enabled));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(0, usbnic.Disable());
    // The single status query comes from localEnable, which found the interface on and so skipped
    // the switching sequence; neither Disable sent anything.
    EXPECT_EQ(Ops({OemOp::NicStatus}), Sent());
    EXPECT_EQ(0x01, oem.NicState());
    EXPECT_TRUE(simhost::Sleeps().empty());
    EXPECT_TRUE(InOrder(Logs(), {"USBNIC Enable status = 1, ret = 0"}));
}

TEST_F(Usbnic, DisableAfterThisObjectSwitchedTheInterfaceOn)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    bool enabled = false;
    ASSERT_EQ(0, usbnic.localEnable(&enabled));
    ASSERT_TRUE(enabled);
    // Seven operations: a query that finds the interface off, the five switching commands, and a
    // second query that supplies the reported flag.
    EXPECT_EQ(Concat({{OemOp::NicStatus}, SwitchSequence(), {OemOp::NicStatus}}), Sent())
        << OpsText(Sent());
    EXPECT_TRUE(Logged("Enabled USBNIC successfully"));
    EXPECT_TRUE(Logged("USBNIC Enable status = 1, ret = 0"));
    // The controller chose its own address: the cleared address sets.
    EXPECT_EQ("", oem.KmoteAddress());
    EXPECT_EQ("", oem.HostAddress());

    // Moving the mark makes Sent() cover only what Disable sends from here on.
    opsMark = oem.Operations().size();
    EXPECT_EQ(0, usbnic.Disable());
    EXPECT_EQ(SwitchSequence(), Sent()) << OpsText(Sent());
    EXPECT_EQ((std::vector<bool>{true, false}), oem.Switches());
    EXPECT_EQ(0x00, oem.NicState());
    // The clock has run since Make(), so the single pause of 10 also shows that localEnable did
    // not sleep.
    EXPECT_EQ(Sleeps({10}), simhost::Sleeps());
    EXPECT_TRUE(Logged("Disbled USBNIC successfully"));

    // Switched off: a second Disable has nothing to do.
    EXPECT_EQ(0, usbnic.Disable());
    // The mark has not moved, so one sequence in the record means the second Disable added
    // nothing.
    EXPECT_EQ(SwitchSequence(), Sent());
    EXPECT_EQ(Sleeps({10}), simhost::Sleeps());
}

TEST_F(Usbnic, AFailedSwitchOffKeepsTheObjectResponsible)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    bool enabled = false;
    ASSERT_EQ(0, usbnic.localEnable(&enabled));

    // The VLAN command is the last of the switch-off: its failure counts.
    oem.Script(OemOp::SetVlan, {OemFault::Code(0xCC)});
    // Only one fault is scripted, so the VLAN command of the retry further down gets through.
    opsMark = oem.Operations().size();
    EXPECT_EQ(ZEP_ERR_USBNIC, usbnic.Disable());
    EXPECT_EQ(SwitchSequence(), Sent());
    // The pause of 10 follows a successful switch-off only.
    EXPECT_TRUE(simhost::Sleeps().empty());
    // The flag must survive the failure; were it cleared, the next Disable would return 0 without
    // sending anything and leave the interface on.
    EXPECT_TRUE(usbnic_fields::EnabledHere(usbnic));

    // The next Disable tries again.
    opsMark = oem.Operations().size();
    EXPECT_EQ(0, usbnic.Disable());
    EXPECT_EQ(SwitchSequence(), Sent());
    EXPECT_EQ(Sleeps({10}), simhost::Sleeps());
}

TEST_F(Usbnic, AFailingCommandEndsTheSequence)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    const Ops sequence = SwitchSequence();
    // Only the first four of the five commands end the sequence outright. A refused VLAN command,
    // the fifth, leads to further checks when switching on, which the next two tests cover.
    for (size_t failing = 0; failing < 4; ++failing) {
        SCOPED_TRACE(ipmidev::OemOpName(sequence[failing]));
        oem.ClearFaults();
        oem.Script(sequence[failing], {OemFault::Code(0xCC)});
        opsMark = oem.Operations().size();
        // The result is a plain 1, not the completion code 0xCC.
        EXPECT_EQ(1, usbnic.setUsbnicState(true));
        // The failing command is itself on record, hence the + 1: with failing = 2 the record
        // holds SetMode, SetKmoteAddr and SetHostAddr.
        EXPECT_EQ(Ops(sequence.begin(), sequence.begin() + failing + 1), Sent());
        EXPECT_FALSE(usbnic_fields::EnabledHere(usbnic));
    }
    // A failed exchange ends it the same way.
    oem.ClearFaults();
    oem.Script(OemOp::SetKmoteAddr, {OemFault::FailSend()});
    opsMark = oem.Operations().size();
    EXPECT_EQ(1, usbnic.setUsbnicState(true));
    EXPECT_EQ(Ops({OemOp::SetMode, OemOp::SetKmoteAddr}), Sent());
    EXPECT_FALSE(Logged("Enabled USBNIC successfully"));
}

TEST_F(Usbnic, AFailingVlanCommandIsToleratedWhenTheInterfaceIsUpWithAnAddress)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    oem.Always(OemOp::SetVlan, OemFault::Code(0xCC));
    // After the refused VLAN command the method asks for the state and then the address, which
    // takes two reads, length and text. Both are good here, so it reports success and claims the
    // interface.
    EXPECT_EQ(0, usbnic.setUsbnicState(true));
    EXPECT_EQ(
        Concat({SwitchSequence(), {OemOp::NicStatus, OemOp::NicAddrRead, OemOp::NicAddrRead}}),
        Sent())
        << OpsText(Sent());
    EXPECT_TRUE(usbnic_fields::EnabledHere(usbnic));
    EXPECT_TRUE(Logged("Enabled USBNIC successfully"));
}

TEST_F(Usbnic, AFailingVlanCommandWithTheInterfaceOffOrWithoutAddressLeavesItUnclaimed)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    oem.Always(OemOp::SetVlan, OemFault::Code(0xCC));

    // The mode command leaves the interface off.
    oem.SetOnState(0x00);
    bool enabled = true;
    // Returning 0 does not mean that the interface is on; callers must look at the flag as well.
    EXPECT_EQ(0, usbnic.localEnable(&enabled));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(usbnic_fields::EnabledHere(usbnic));
    EXPECT_TRUE(Logged("USBNIC Enable status = 0, ret = 0"));

    // On, but without an address.
    oem.SetOnState(0x01);
    oem.SetNicState(0x00);
    // The state query now answers on, so the empty address alone keeps the object from claiming
    // the interface.
    oem.SetNicAddress("");
    EXPECT_EQ(0, usbnic.setUsbnicState(true));
    EXPECT_FALSE(usbnic_fields::EnabledHere(usbnic));
    EXPECT_FALSE(Logged("Enabled USBNIC successfully"));

    // The reads after the failing VLAN command pass their codes on.
    oem.SetNicState(0x00);
    // setUsbnicState queries the state only after the VLAN failure, so the scripted fault hits
    // that check. Its code comes back raw, unlike the 1 for a failed command.
    oem.Script(OemOp::NicStatus, {OemFault::Code(0xC7)});
    EXPECT_EQ(0xC7, usbnic.setUsbnicState(true));
    // The state query succeeds this time, so the sequence gets as far as the address read and
    // returns that code.
    oem.Script(OemOp::NicAddrRead, {OemFault::Code(0xC8)});
    EXPECT_EQ(0xC8, usbnic.setUsbnicState(true));
    // VLAN commands are still refused, so a real switch-off would give ZEP_ERR_USBNIC; 0 shows
    // that none of the attempts above claimed the interface.
    EXPECT_EQ(0, usbnic.Disable());
}

TEST_F(Usbnic, EnablingCheckPassesTheStateQueryCodeOn)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    oem.Script(OemOp::NicStatus, {OemFault::Code(0xCC)});
    bool enabled = true;
    EXPECT_EQ(0xCC, usbnic.localEnable(&enabled));
    // Unlike IsEnabled, localEnable clears the flag even when the query fails. The log shows the
    // code in decimal, 0xCC being 204.
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(Logged("USBNIC Enable status = 0, ret = 204"));

    // A failed sequence gives 1; the second state query then is not made.
    oem.Script(OemOp::SetMode, {OemFault::Code(0xCC)});
    opsMark = oem.Operations().size();
    enabled = true;
    EXPECT_EQ(1, usbnic.localEnable(&enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(Ops({OemOp::NicStatus, OemOp::SetMode}), Sent());
    EXPECT_TRUE(Logged("USBNIC Enable status = 0, ret = 1"));
}

// ---- address ------------------------------------------------------------------

TEST_F(Usbnic, AddressReadCutsAtTheFirstMark)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    struct Case {
        const char* controller;
        const char* address;
    };
    // Only the text before the first # is kept, so a leading # gives an empty address, still with
    // result 0.
    for (const Case& c : {Case{"169.254.0.17#usb0#x", "169.254.0.17"},
                          Case{"169.254.0.17", "169.254.0.17"}, Case{"#169.254.0.17", ""}}) {
        oem.SetNicAddress(c.controller);
        std::string address = "before";
        EXPECT_EQ(0, usbnic.getIPAddr(&address));
        EXPECT_EQ(c.address, address);
        EXPECT_TRUE(Logged(std::string("USB-NIC IP Addr = ") + c.address));
    }

    const size_t lines = testlog::LogMessages().size();
    // An address read is two exchanges. The first, for the length, is answered normally and the
    // second, for the text, is refused, so a half-finished read must not touch the caller's
    // string.
    oem.Script(OemOp::NicAddrRead, {OemFault::Model(), OemFault::Code(0xC9)});
    std::string address = "before";
    EXPECT_EQ(0xC9, usbnic.getIPAddr(&address));
    EXPECT_EQ("before", address);
    // The cases above logged this text, so only lines written after the mark are searched.
    for (const std::string& line : LogSince(lines))
        EXPECT_EQ(std::string::npos, line.find("USB-NIC IP Addr"));
}

// ---- Enable frame -------------------------------------------------------------

TEST_F(Usbnic, EnableWithoutAnAddressTextSendsNothing)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    EXPECT_EQ(ZEP_ERR_GENERIC, usbnic.Enable(nullptr));
    EXPECT_TRUE(Sent().empty());
    // The whole list is compared: this early exit does not write the error code line that other
    // failures of Enable log.
    EXPECT_EQ(std::vector<std::string>{"NULL ! Invalid Input"}, Logs());
}

TEST_F(Usbnic, EnableReportsAChannelFailureUnchanged)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    // The kind cannot be read: 1.
    oem.Script(OemOp::ConnectedBmc, {OemFault::FailSend()});
    std::string address = "before";
    EXPECT_EQ(1, usbnic.Enable(&address));
    EXPECT_EQ("before", address);
    // The kind is asked for first, and without it Enable does not go on to the state query.
    EXPECT_EQ(Ops({OemOp::ConnectedBmc}), Sent());
    EXPECT_TRUE(
        InOrder(Logs(), {"Failed to retreive BMC type.",
                         "Error encountered while enabling interface!! Error Code = 0x01"}));

    // The state cannot be read: the completion code.
    oem.Script(OemOp::NicStatus, {OemFault::Code(0xCC)});
    // The raw completion code reaches the caller, not the ZEP_ERR_USBNIC that IsEnabled would give
    // for the same refusal.
    EXPECT_EQ(0xCC, usbnic.Enable(&address));
    EXPECT_EQ("before", address);
    EXPECT_TRUE(Logged("Error encountered while enabling interface!! Error Code = 0xcc"));
    EXPECT_FALSE(Logged("Interface Enabled successfully!!"));
}

TEST_F(Usbnic, TwoObjectsEnableOnTwoThreadsAtOnce)
{
    StartLibrary();
    IZEPUsbnicInterface* made[2] = {nullptr, nullptr};
    for (IZEPUsbnicInterface*& out : made)
        ASSERT_EQ(0, API_ZEP_REDFISH::CreateUsbnicInterface(&out));
    std::unique_ptr<IZEPUsbnicInterface> first(made[0]);
    std::unique_ptr<IZEPUsbnicInterface> second(made[1]);
    // The state query is refused, so each Enable ends after asking the
    // host-OS query once and making two IPMI exchanges on its own thread.
    oem.Always(OemOp::NicStatus, OemFault::Code(0xCC));
    const int asked =
        __atomic_load_n(&ZEPSingletonQueryHostOS::m_iHostOSFuncCall, __ATOMIC_SEQ_CST);

    constexpr int kRounds = 25;
    auto run = [](IZEPUsbnicInterface* usbnic, std::vector<int>* results) {
        for (int round = 0; round < kRounds; ++round) {
            std::string address = "before";
            results->push_back(usbnic->Enable(&address));
            if (address != "before") results->push_back(-1);
        }
    };
    std::vector<int> firstResults;
    std::vector<int> secondResults;
    std::thread one(run, first.get(), &firstResults);
    std::thread two(run, second.get(), &secondResults);
    one.join();
    two.join();

    EXPECT_EQ(std::vector<int>(kRounds, 0xCC), firstResults);
    EXPECT_EQ(std::vector<int>(kRounds, 0xCC), secondResults);
    // No call of either thread is lost from the count.
    EXPECT_EQ(asked + 2 * kRounds,
              __atomic_load_n(&ZEPSingletonQueryHostOS::m_iHostOSFuncCall, __ATOMIC_SEQ_CST));
    EXPECT_EQ(2u * kRounds, oem.Count(OemOp::ConnectedBmc));
    EXPECT_FALSE(Logged("Found ESXi Kernel"));
}

// ---- name chooser ---------------------------------------------------------------

TEST_F(Usbnic, NameChooserOnLinux)
{
    // The chooser needs no interface object; the library is started so that its log messages can
    // be checked.
    StartLibrary();
    std::string name = "before";
    ZEPInterfaceNameFactory names;
    EXPECT_EQ(0, names.GetInterfaceName(name));
    EXPECT_EQ("kmote", name);
    EXPECT_TRUE(Logged("Interface name assigned as kmote"));
    EXPECT_FALSE(Logged("Found ESXi Kernel"));
}

TEST_F(Usbnic, NameChooserOnEsxi)
{
    // The system name is set before the library starts, so initialisation already sees an ESXi
    // host.
    simhost::SetSystemName("VMkernel");
    // The debug log opens whether or not libcurl loads at its ESXi path.
    const std::string path = testlog::LogPath();
    ZEPRedfishLibInitParam param = {path.c_str()};
    // Called directly because StartLibrary asserts a result of 0, which this test does not depend
    // on.
    API_ZEP_REDFISH::Initialize(param);
    std::string name;
    ZEPInterfaceNameFactory names;
    EXPECT_EQ(0, names.GetInterfaceName(name));
    EXPECT_EQ("vmk1", name);
    EXPECT_TRUE(
        InOrder(testlog::LogMessages(), {"Found ESXi Kernel", "Interface name assigned as vmk1"}));
}

}  // namespace
