// The management controller behind a virtual machine's emulated IPMI
// interface: what the kernel's IPMI driver asks while it probes the
// interface (network function 0x06), the OEM command model of the unit tests
// (network function 0x30, ipmidev::OemController), and a text control
// channel through which the program in the machine scripts the controller
// (network function 0x32, see Control()).
//
//   vmbmc::VmBmc bmc;
//   bmc.OnNicSwitch([](bool on) { ... hot-plug the USB network device ... });
//   decoder.Feed(bytes, n, [&](const vmwire::Frame& f) {
//       if (auto reply = bmc.Handle(f)) send after reply->delayMs: reply->bytes;
//   });
#ifndef ZEP_TESTS_VM_BMC_H
#define ZEP_TESTS_VM_BMC_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "oem_controller.h"
#include "vm_wire.h"

namespace vmbmc {

constexpr uint8_t kAppNetFn = 0x06;
constexpr uint8_t kOemNetFn = 0x30;
constexpr uint8_t kControlNetFn = 0x32;

// The Get Device ID answer (completion code first).
vmwire::Bytes DeviceIdAnswer();

class VmBmc {
public:
    struct Outgoing {
        int delayMs = 0;
        std::string bytes;  // escaped, ready for the socket
    };

    VmBmc();

    // Answers one request; nothing when the controller keeps silent.
    std::optional<Outgoing> Handle(const vmwire::Frame& request);

    // Runs (after the reply is built) when the OEM mode command switched the
    // USB network interface on (true) or off (false).
    void OnNicSwitch(std::function<void(bool on)> hook);

    // One control line; the answer starts "ok" or "error". Lines:
    //   reset [1|2]          a fresh controller of that kind (default 1)
    //   kind 1|2 | token T | rotate B | total N | nicaddr T | nicstate HH |
    //   onstate HH | lockdown HH
    //   script OP F...       the next requests of OP meet faults F in turn
    //   always OP F          every request of OP meets F
    //   clear                no faults and no delays
    //   delay OP COUNT MS    the next COUNT replies of OP leave MS later
    //   count OP             requests of OP so far
    //   hostaddr | kmoteaddr | switches (1 on, 0 off, comma separated)
    //   echo T               answers T
    // OP is an ipmidev::OemOpName. F is "model", "noreply", "code:HH[:DATA]",
    // "raw:BYTES" or "fill:HH:N:BB" (code HH and N data bytes BB); numbers
    // are hexadecimal but N, COUNT and MS.
    std::string Control(const std::string& line);

    // Requests per network function so far.
    size_t Requests(uint8_t netfn) const;

private:
    vmwire::Bytes Standard(uint8_t cmd, const vmwire::Bytes& data);
    void NewController(ipmidev::OemController::Kind kind);

    std::unique_ptr<ipmidev::OemController> oem_;
    std::function<void(bool)> hook_;
    std::map<ipmidev::OemOp, std::deque<int>> delays_;
    std::map<uint8_t, size_t> requests_;
    uint8_t globalEnables_ = 0x00;
};

}  // namespace vmbmc

#endif
