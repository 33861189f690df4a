// The byte stream between a virtual machine's emulated IPMI interface and an
// external management controller: the "VM" connection of an external BMC as
// QEMU's ipmi-bmc-extern device speaks it over a chardev socket.
//
//  * A message is its bytes followed by 0xA0; a control command (a hardware
//    operation such as the protocol version or "reset") is its bytes
//    followed by 0xA1. 0xA0, 0xA1 and 0xAA inside either go out as 0xAA
//    followed by the byte with bit 4 set.
//  * A request from the machine: message identifier, network function << 2
//    | LUN, command, data, checksum. A reply: identifier, the request's
//    network-function byte | 0x04, command, completion code, data,
//    checksum. The checksum makes all the bytes of a message sum to zero.
//
//   vmwire::Decoder decoder;
//   decoder.Feed(bytes, n, [](const vmwire::Frame& f) { ... });
//   std::string out = vmwire::EncodeReply(request, {0x00, 0x20, ...});
#ifndef ZEP_TESTS_VM_WIRE_H
#define ZEP_TESTS_VM_WIRE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vmwire {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kMessageEnd = 0xA0;
constexpr uint8_t kCommandEnd = 0xA1;
constexpr uint8_t kEscape = 0xAA;

// Control commands QEMU sends on connecting (first byte of a command frame).
constexpr uint8_t kCmdCapabilities = 0x08;
constexpr uint8_t kCmdVersion = 0xFF;

// Longest frame accepted, before escaping (the emulator's own bound is
// 300 message bytes plus identifier and checksum).
constexpr size_t kMaxFrameBytes = 302;

struct Frame {
    enum class Kind { Request, Command, Malformed };
    Kind kind = Kind::Malformed;
    // Request: identifier, network function, LUN, command and data.
    uint8_t id = 0;
    uint8_t netfn = 0;
    uint8_t lun = 0;
    uint8_t cmd = 0;
    Bytes data;
    // Command: its bytes. Malformed: why.
    Bytes command;
    std::string why;
};

uint8_t Checksum(const uint8_t* data, size_t n, uint8_t start = 0);

// Unescapes and splits the stream; calls |emit| once per finished frame.
class Decoder {
public:
    void Feed(const uint8_t* data, size_t n, const std::function<void(const Frame&)>& emit);

private:
    Bytes current_;
    bool escape_ = false;
    bool overflow_ = false;
};

// Escapes |raw| and appends |end|.
std::string Escape(const Bytes& raw, uint8_t end);

// The reply to |request|: |answer| holds the completion code and the data.
std::string EncodeReply(const Frame& request, const Bytes& answer);

// A request frame as the emulator sends it (for tests of the decoder).
std::string EncodeRequest(uint8_t id, uint8_t netfn, uint8_t cmd, const Bytes& data);

}  // namespace vmwire

#endif
