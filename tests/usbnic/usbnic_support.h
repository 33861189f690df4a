// Set-up of the USB network interface tests: the simulated IPMI device with
// the controller's OEM side behind it, the library initialised with its debug
// log, and the interface object from the library's factory.
//
// The Linux channel tests add network namespaces of their own and the USB
// link (netns_support.h): the controller's OEM side makes the link appear in
// the host namespace when its mode command switches the interface on and
// go away when it switches it off, as the controller's USB gadget would, and
// its HTTPS side listens on the controller's address at the far end.
#ifndef ZEP_TESTS_USBNIC_SUPPORT_H
#define ZEP_TESTS_USBNIC_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZEPImplUsbnicInterface.h"
#include "ipmidev.h"
#include "log_support.h"
#include "netns_support.h"
#include "oem_controller.h"
#include "simbmc/simbmc.h"
#include "simhost.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

namespace usbnictest {

using ipmidev::OemController;
using ipmidev::OemFault;
using ipmidev::OemOp;
using Ops = std::vector<OemOp>;
using Sleeps = std::vector<double>;

// The token the controller's OEM side hands out in the Linux channel tests.
const char* const kLinkToken = "usb-link-token-7c21";

// lsmod output with every IPMI module loaded.
const char* const kAllModules =
    "Module Size Used by\nipmi_si 1 0\nipmi_devintf 1 0\nipmi_msghandler 1 2 "
    "ipmi_devintf,ipmi_si\n";

// The state-setting sequence, in the order it goes to the controller.
inline Ops SwitchSequence()
{
    return {OemOp::SetMode, OemOp::SetKmoteAddr, OemOp::SetHostAddr, OemOp::SetSubnet,
            OemOp::SetVlan};
}

inline Ops Concat(std::initializer_list<Ops> parts)
{
    Ops all;
    for (const Ops& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline std::string OpsText(const Ops& ops)
{
    std::string text;
    for (OemOp op : ops) text += std::string(text.empty() ? "" : " ") + ipmidev::OemOpName(op);
    return text;
}

// Log messages written after the first |mark| ones.
inline std::vector<std::string> LogSince(size_t mark)
{
    const std::vector<std::string> all = testlog::LogMessages();
    return std::vector<std::string>(all.begin() + std::min(mark, all.size()), all.end());
}

// |expected| appears in |lines| in this order (other lines may come between).
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected)
{
    size_t at = 0;
    for (const std::string& want : expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing or out of order: " << want;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

class Usbnic : public ::testing::Test {
protected:
    void SetUp() override
    {
        simhost::FakeTool("lsmod", {0}, kAllModules);
        device.Install();
        oem.Attach(device.responder());
        oem.SetNicAddress(netns::kControllerAddress);
    }

    void TearDown() override
    {
        object.reset();
        API_ZEP_REDFISH::Finalize();
    }

    void StartLibrary()
    {
        const std::string path = testlog::LogPath();
        ZEPRedfishLibInitParam param = {path.c_str()};
        ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), 0);
    }

    // The library started and the object made by its factory; the clock
    // and the controller's record of operations start from here.
    ZEPImplUsbnicInterface& Make()
    {
        StartLibrary();
        IZEPUsbnicInterface* out = nullptr;
        EXPECT_EQ(API_ZEP_REDFISH::CreateUsbnicInterface(&out), 0);
        object.reset(out);
        simhost::ResetClock();
        opsMark = oem.Operations().size();
        logMark = testlog::LogMessages().size();
        return *static_cast<ZEPImplUsbnicInterface*>(out);
    }

    // Operations the controller received since Make().
    Ops Sent() const
    {
        const Ops all = oem.Operations();
        return Ops(all.begin() + std::min(opsMark, all.size()), all.end());
    }
    std::vector<std::string> Logs() const { return LogSince(logMark); }

    OemController oem;
    ipmidev::Device device;
    std::unique_ptr<IZEPUsbnicInterface> object;
    size_t opsMark = 0;
    size_t logMark = 0;
};

// How the controller's USB gadget reacts to the interface being switched on.
enum class Gadget {
    Immediate,  // the link appears while the mode command is answered
    Delayed,    // it appears a little later, from another thread
    Never,      // no link appears
};

class LinuxChannel : public Usbnic {
protected:
    void SetUp() override
    {
        Usbnic::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces of the test's own need root";
        ns.reset(new netns::Namespaces());
        link.reset(new netns::UsbLink(*ns, linkName));
        oem.OnNicSwitch([this](bool on) { Switched(on); });
    }

    void TearDown() override
    {
        if (appearing.joinable()) appearing.join();
        Usbnic::TearDown();
        if (bmc) bmc->Stop();
        bmc.reset();
        link.reset();
        ns.reset();
    }

    // The controller's HTTPS side, listening on its address at the far end
    // of the link, accepting the token its OEM side hands out.
    simbmc::Controller& StartHttps(simbmc::Kind kind)
    {
        netns::RunIn(ns->Controller(), [&] {
            simbmc::ServerOptions options;
            options.listenAddress = netns::kControllerAddress;
            options.ipv6 = false;
            bmc.reset(new simbmc::Controller(kind, options));
        });
        ipmidev::OemController* model = &oem;
        bmc->SetTokenSource([model]() { return model->Token(); });
        oem.SetToken(kLinkToken);
        return *bmc;
    }

    void Switched(bool on)
    {
        if (!on) {
            if (link->Present()) link->Disappear();
            return;
        }
        if (link->Present()) return;
        switch (gadget) {
            case Gadget::Immediate:
                link->Appear();
                break;
            case Gadget::Delayed:
                appearing = std::thread([this] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    link->Appear();
                });
                break;
            case Gadget::Never:
                break;
        }
    }

    std::string linkName = "usb0";
    Gadget gadget = Gadget::Immediate;
    std::unique_ptr<netns::Namespaces> ns;
    std::unique_ptr<netns::UsbLink> link;
    std::unique_ptr<simbmc::Controller> bmc;
    std::thread appearing;
};

}  // namespace usbnictest

#endif
