// The management controller's OEM IPMI side (network function 0x30), as a
// model that sits behind the simulated IPMI device.
//
//   ipmidev::Device device;
//   device.Install();
//   ipmidev::OemController oem(ipmidev::OemController::Kind::OpenBmc);
//   oem.Attach(device.responder());      // answers every 0x30 command
//   oem.SetToken("secret-token");        // handed out through block 6
//   oem.SetNicAddress("169.254.0.17#x"); // address text of block 0
//   oem.OnNicSwitch([](bool on) { ... });// the mode command switched it
//   oem.Script(ipmidev::OemOp::TokenPart, {ipmidev::OemFault::Code(0xC0),
//                                          ipmidev::OemFault::Model()});
//
// Requests are told apart by their whole data (after network function and
// command), as the controller's command table gives them; anything else is
// "Other" and answers 0xC1. Replies are counted from the network function;
// data start at byte 3, after the completion code.
//  * 0xA2 10 00 00 00 00 00, controller kind query: a kind-1 (kMOTE)
//    controller answers 0x00 with 29 data bytes; a kind-2 (OpenBMC-based)
//    controller answers 0xC1.
//  * 0xCF parameter access: sub-operation (0 set, 1 get), 0, value length
//    LE16, parameter LE16, value.
//    - 01 00 04 00 00 00 00, interface state: 9 data bytes, the state byte
//      at reply byte 10.
//    - 00 00 04 00 00 00 2A 00 00 X, mode: X = 0x15 switches the interface
//      on, 0x00 off (the state becomes OnState() or 0x00 and the switch hook
//      runs); any other X answers 0xCC.
//    - 00 00 10 00 P 00 + 16 bytes, controller address: P = 0x04 sets the
//      text, P = 0x10 clears it (the controller picks its own).
//    - 00 00 10 00 14 00 + 16 bytes, host address.
//    - 00 00 04 00 24 00 00 00 00 00, subnet; 00 00 02 00 28 00 00 00, VLAN.
//    Each set answers 0x00 and no data.
//  * 0xD6 block access: sub-operation (1 read, 0 write), block, count LE16,
//    offset LE16, then the bytes of a write.
//    - 01 00 count 00 00, block 0, the USB network interface's address text
//      (the length read asks count 1, the text read count = the length): 4
//      echo bytes (block, count LE16, offset low), the text's length as a
//      16-bit big-endian number (reply bytes 7 and 8), one zero byte and
//      then up to count text bytes (reply byte 10 on).
//    - Block 6, the token exchange block: it holds the LE16 total length
//      (token length + 2) followed by the token. 00 06 08 00 00 00 + the
//      8-byte request block (LE16 length 8, 4 printable tag bytes, LE16
//      value) is accepted (and hands out the next token under
//      RotateTokens); a malformed block answers 0xCC. 01 06 02 00 00 00
//      reads the total length, 01 06 count offset a token part; a read
//      answers 5 echo bytes (block, count LE16, offset LE16) and the count
//      bytes from the offset (bytes past the end read as 0), so the data
//      start at reply byte 8.
//  * 0xD0 01 29 08 00 00 00, lockdown query: 0x00 with 29 data bytes, the
//    lockdown byte at reply byte 10.
//
// Faults are scripted per operation (OemOp): Script() replies are used one
// per request before the model, Always() replaces the model for every
// request. A fault is a completion code (with optional data), a failed send
// or no reply at all, or raw reply bytes.
#ifndef ZEP_TESTS_IPMIDEV_OEM_CONTROLLER_H
#define ZEP_TESTS_IPMIDEV_OEM_CONTROLLER_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ipmidev.h"

namespace ipmidev {

// One OEM operation as the controller tells it apart.
enum class OemOp {
    ConnectedBmc,  // 0xA2
    NicStatus,     // 0xCF get of the state
    SetMode,       // 0xCF set of the mode (2A 00 00 X)
    SetKmoteAddr,  // 0xCF set 0x04 or 0x10
    SetHostAddr,   // 0xCF set 0x14
    SetSubnet,     // 0xCF set 0x24
    SetVlan,       // 0xCF set 0x28
    NicAddrRead,   // 0xD6 read of block 0 (the length read and the text read)
    TokenWrite,    // 0xD6 write of block 6
    TokenLength,   // 0xD6 read of block 6, 2 bytes at offset 0
    TokenPart,     // 0xD6 any other read of block 6
    LockDown,      // 0xD0
    Other,         // anything else
};
const char* OemOpName(OemOp op);

// What the controller does with one request instead of its model.
struct OemFault {
    enum class Kind { Model, Code, Raw, SendFails, NoReply };
    Kind kind = Kind::Model;
    uint8_t code = 0;
    Bytes bytes;  // data after the completion code, or the raw reply

    static OemFault Model();                                     // let the model answer
    static OemFault Code(uint8_t code, const Bytes& data = {});  // completion code and data
    static OemFault Raw(const Bytes& bytes);  // reply bytes from the completion code on
    static OemFault FailSend();
    static OemFault NoReply();
};

// A reply of the model, independent of the device it travels through.
struct OemAnswer {
    OemFault::Kind kind = OemFault::Kind::Code;  // Code/Raw: |bytes| from the completion code on
    Bytes bytes;
};

class OemController {
public:
    enum class Kind { Kmote = 1, OpenBmc = 2 };

    explicit OemController(Kind kind = Kind::Kmote);

    // Answers every network function 0x30 command of |responder| (the
    // controller must outlive the responder's use of it).
    void Attach(Responder& responder)
    {
        responder.SetNetFnHandler(0x30, [this](const Request& request) {
            const OemAnswer answer = Handle(request.cmd, request.data);
            switch (answer.kind) {
                case OemFault::Kind::SendFails:
                    return Reply::FailSend();
                case OemFault::Kind::NoReply:
                    return Reply::None();
                default:
                    return Reply::Raw(answer.bytes);
            }
        });
    }

    // The model itself: answers one request (data after netfn and command).
    OemAnswer Handle(uint8_t cmd, const Bytes& data);
    static OemOp Classify(uint8_t cmd, const Bytes& data);

    // ---- configuration ----
    void SetKind(Kind kind);
    Kind GetKind() const;
    void SetToken(const std::string& token);
    std::string Token() const;
    // The total length the block reports instead of token length + 2
    // (-1 restores the true one).
    void SetTokenTotalOverride(int total);
    // Each request block written hands out a new token: |base| + "-" + a
    // serial number counting from 1 ("" stops the rotation; the current
    // token stays).
    void RotateTokens(const std::string& base);
    // The state byte the state query reports (0x00 off, 0x40 and 0xFF read
    // as off by the library, anything else on).
    void SetNicState(uint8_t state);
    uint8_t NicState() const;
    // The state byte the mode command sets when it switches on.
    void SetOnState(uint8_t state);
    void SetNicAddress(const std::string& text);
    std::string NicAddress() const;
    // Runs (without the model's lock) after the mode command switched the
    // interface on (true) or off (false).
    void OnNicSwitch(std::function<void(bool on)> hook);
    void SetLockDown(uint8_t byte);

    // ---- faults ----
    void Script(OemOp op, const std::vector<OemFault>& faults);
    void Always(OemOp op, const OemFault& fault);
    void ClearFaults();

    // ---- observation ----
    std::vector<OemOp> Operations() const;  // every request, in order
    size_t Count(OemOp op) const;
    std::string KmoteAddress() const;  // last value of the controller address set ("" when cleared)
    std::string HostAddress() const;   // last value of the host address set
    std::vector<bool> Switches() const;  // every mode command: true on, false off

private:
    OemAnswer Model(OemOp op, uint8_t cmd, const Bytes& data, std::function<void()>& after);

    mutable std::mutex mutex_;
    Kind kind_;
    std::string token_;
    int totalOverride_ = -1;
    std::string rotationBase_;
    int rotationSerial_ = 0;
    uint8_t nicState_ = 0x00;
    uint8_t onState_ = 0x01;
    std::string nicAddress_;
    std::string kmoteAddress_;
    std::string hostAddress_;
    uint8_t lockDown_ = 0x00;
    std::function<void(bool)> switchHook_;
    std::map<OemOp, std::vector<OemFault>> scripts_;
    std::map<OemOp, OemFault> always_;
    std::vector<OemOp> operations_;
    std::vector<bool> switches_;
};

}  // namespace ipmidev

#endif
