/*
 * Answers decoded request frames as a simulated management controller. Handle counts each request
 * and routes it by netfn: Standard gives fixed answers to the basic commands, Control runs text
 * commands that steer the simulation, and the OEM commands go to the OemController in oem_. The
 * control channel and the OEM path share that controller and the delays_ queues, so a command sent
 * on one changes what the other answers next. Delays are returned with the reply and not waited
 * for here.
 */
#include "vm_bmc.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace vmbmc {
namespace {

using ipmidev::OemFault;
using ipmidev::OemOp;
using vmwire::Bytes;

constexpr uint8_t kInvalidCommand = 0xC1;
constexpr uint8_t kInvalidField = 0xCC;

// ParseOp finds operations only through this table, so one that is not listed cannot be named in a
// control command.
constexpr OemOp kAllOps[] = {OemOp::ConnectedBmc, OemOp::NicStatus,   OemOp::SetMode,
                             OemOp::SetKmoteAddr, OemOp::SetHostAddr, OemOp::SetSubnet,
                             OemOp::SetVlan,      OemOp::NicAddrRead, OemOp::TokenWrite,
                             OemOp::TokenLength,  OemOp::TokenPart,   OemOp::LockDown,
                             OemOp::Other};

bool ParseOp(const std::string& name, OemOp* op)
{
    for (OemOp candidate : kAllOps) {
        if (name == ipmidev::OemOpName(candidate)) {
            *op = candidate;
            return true;
        }
    }
    return false;
}

// Requires the whole text to be a number in the given base. strtol accepts a sign, so callers
// check the range themselves. *value may be overwritten even when the result is false.
bool ParseNumber(const std::string& text, int base, long* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, base);
    return end != nullptr && *end == '\0';
}

// Reads two hex digits per byte, so "5A01" appends 0x5A and 0x01. Empty text is valid and adds
// nothing. On failure, bytes read before the bad pair remain in *out.
bool ParseHexBytes(const std::string& text, Bytes* out)
{
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        long b = 0;
        if (!ParseNumber(text.substr(i, 2), 16, &b) || b < 0 || b > 0xFF) return false;
        out->push_back(static_cast<uint8_t>(b));
    }
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline yields no last part when the text ends with the separator. Adding it makes "raw:"
    // two parts, so that it means a raw answer of no bytes.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Reads one fault word: "model", "noreply", "code:CC", "code:CC:HEX", "raw:HEX" or
// "fill:CC:COUNT:BB". Codes and bytes are hex, but COUNT is decimal and at most 1024. For example,
// "fill:00:3:5A" gives code 0x00 followed by 5A 5A 5A. *fault is assigned only on success.
bool ParseFault(const std::string& text, OemFault* fault)
{
    if (text == "model") {
        *fault = OemFault::Model();
        return true;
    }
    if (text == "noreply") {
        *fault = OemFault::NoReply();
        return true;
    }
    const std::vector<std::string> parts = Split(text, ':');
    long code = 0;
    if (parts.size() >= 2 && parts[0] == "code" && parts.size() <= 3) {
        Bytes data;
        if (!ParseNumber(parts[1], 16, &code) || code < 0 || code > 0xFF) return false;
        if (parts.size() == 3 && !ParseHexBytes(parts[2], &data)) return false;
        *fault = OemFault::Code(static_cast<uint8_t>(code), data);
        return true;
    }
    if (parts.size() == 2 && parts[0] == "raw") {
        Bytes bytes;
        if (!ParseHexBytes(parts[1], &bytes)) return false;
        *fault = OemFault::Raw(bytes);
        return true;
    }
    long count = 0;
    long fill = 0;
    if (parts.size() == 4 && parts[0] == "fill" && ParseNumber(parts[1], 16, &code) &&
        ParseNumber(parts[2], 10, &count) && ParseNumber(parts[3], 16, &fill) && code >= 0 &&
        code <= 0xFF && count >= 0 && count <= 1024 && fill >= 0 && fill <= 0xFF) {
        *fault = OemFault::Code(static_cast<uint8_t>(code),
                                Bytes(static_cast<size_t>(count), static_cast<uint8_t>(fill)));
        return true;
    }
    return false;
}

// Takes everything after the word and one separator, so that a value keeps its inner spaces, which
// splitting into words would lose. The line must begin with the word. With nothing after it the
// result is empty.
std::string RestOf(const std::string& line, const std::string& word)
{
    return line.size() > word.size() + 1 ? line.substr(word.size() + 1) : std::string();
}

bool ParseByte(const std::string& text, uint8_t* value)
{
    long v = 0;
    if (!ParseNumber(text, 16, &v) || v < 0 || v > 0xFF) return false;
    *value = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

// The first byte is the completion code, so the device data starts at the second. The product
// number is sent low byte first: 0x5A 0x45 stands for 0x455A.
Bytes DeviceIdAnswer()
{
    // Device 0x20, revision 1, firmware 1.00 in normal operation, IPMI 2.0,
    // no optional device support, no manufacturer (0), product 0x455A.
    return {0x00, 0x20, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00,
            0x00, 0x00, 0x5A, 0x45, 0x00, 0x00, 0x00, 0x00};
}

VmBmc::VmBmc()
{
    NewController(ipmidev::OemController::Kind::Kmote);
}

// Replaces the controller, so anything set on the old one is gone. The new one must be given the
// switch callback again. The lambda looks up hook_ at each call, so a hook set before or after a
// reset works, but it holds this, so the object must stay at its address. Request counts and
// globalEnables_ survive.
void VmBmc::NewController(ipmidev::OemController::Kind kind)
{
    oem_ = std::make_unique<ipmidev::OemController>(kind);
    oem_->OnNicSwitch([this](bool on) {
        if (hook_) hook_(on);
    });
    delays_.clear();
}

void VmBmc::OnNicSwitch(std::function<void(bool on)> hook)
{
    hook_ = std::move(hook);
}

// Uses find because operator[] would insert an entry and is not allowed in a const method.
size_t VmBmc::Requests(uint8_t netfn) const
{
    auto it = requests_.find(netfn);
    return it == requests_.end() ? 0 : it->second;
}

Bytes VmBmc::Standard(uint8_t cmd, const Bytes& data)
{
    switch (cmd) {
        case 0x01:  // Get Device ID
            return DeviceIdAnswer();
        case 0x08:    // Get Device GUID
        case 0x37: {  // Get System GUID
            Bytes answer = {0x00};
            // Gives 16 fixed, distinct bytes: 5A, 5B, 58, 59 and so on up to 55. Both GUID
            // commands return the same value.
            for (uint8_t i = 0; i < 16; ++i) answer.push_back(static_cast<uint8_t>(0x5A ^ i));
            return answer;
        }
        case 0x2E:  // Set BMC Global Enables
            // Exactly one data byte is accepted. Any other length leaves the stored value as it
            // was.
            if (data.size() != 1) return {0xC7};
            globalEnables_ = data[0];
            return {0x00};
        case 0x2F:  // Get BMC Global Enables
            return {0x00, globalEnables_};
        case 0x30:  // Clear Message Flags
            return {0x00};
        case 0x31:  // Get Message Flags: nothing waiting
            return {0x00, 0x00};
        case 0x33:          // Get Message
        case 0x35:          // Read Event Message Buffer
            return {0x80};  // nothing to read
        default:
            return {kInvalidCommand};
    }
}

// Returns no value when nothing is to be sent: for a frame that is not a request, which is not
// counted either, and for an OEM answer whose fault suppresses the reply.
std::optional<VmBmc::Outgoing> VmBmc::Handle(const vmwire::Frame& request)
{
    if (request.kind != vmwire::Frame::Kind::Request) return std::nullopt;
    ++requests_[request.netfn];
    Outgoing out;
    if (request.netfn == kAppNetFn) {
        out.bytes = vmwire::EncodeReply(request, Standard(request.cmd, request.data));
        return out;
    }
    if (request.netfn == kControlNetFn) {
        const std::string line(request.data.begin(), request.data.end());
        const std::string answer = Control(line);
        Bytes reply(1 + answer.size());
        // The reply carries a completion byte and then the text, so a client can tell failure
        // without parsing it. "ok 3" is sent as 00 6F 6B 20 33.
        reply[0] = answer.compare(0, 2, "ok") == 0 ? 0x00 : kInvalidField;
        std::copy(answer.begin(), answer.end(), reply.begin() + 1);
        out.bytes = vmwire::EncodeReply(request, reply);
        return out;
    }
    if (request.netfn != kOemNetFn) {
        out.bytes = vmwire::EncodeReply(request, {kInvalidCommand});
        return out;
    }
    const OemOp op = ipmidev::OemController::Classify(request.cmd, request.data);
    // The controller handles the request even if no reply follows. The early return comes before
    // the delay lookup, so an unanswered request uses up no queued delay.
    const ipmidev::OemAnswer answer = oem_->Handle(request.cmd, request.data);
    if (answer.kind == OemFault::Kind::NoReply || answer.kind == OemFault::Kind::SendFails)
        return std::nullopt;
    auto delay = delays_.find(op);
    if (delay != delays_.end() && !delay->second.empty()) {
        out.delayMs = delay->second.front();
        delay->second.pop_front();
    }
    out.bytes = vmwire::EncodeReply(request, answer.bytes);
    return out;
}

// Runs one text command and returns "ok", with a result if there is one, or "error" and a reason;
// Handle relies on that prefix. The word count is part of most conditions, so a known verb with
// the wrong number of words falls through to "error unknown" at the end.
std::string VmBmc::Control(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return "error empty";
    const std::string& verb = words[0];
    OemOp op = OemOp::Other;
    uint8_t byte = 0;
    long number = 0;

    if (verb == "reset" && words.size() <= 2) {
        // Only "2" selects OpenBmc here; no argument or any other one gives Kmote. The kind
        // command below accepts just 1 or 2 and keeps the existing controller.
        const bool openbmc = words.size() == 2 && words[1] == "2";
        NewController(openbmc ? ipmidev::OemController::Kind::OpenBmc
                              : ipmidev::OemController::Kind::Kmote);
        return "ok";
    }
    if (verb == "kind" && words.size() == 2 && (words[1] == "1" || words[1] == "2")) {
        oem_->SetKind(words[1] == "2" ? ipmidev::OemController::Kind::OpenBmc
                                      : ipmidev::OemController::Kind::Kmote);
        return "ok";
    }
    if (verb == "token") {
        oem_->SetToken(RestOf(line, verb));
        return "ok";
    }
    if (verb == "rotate") {
        oem_->RotateTokens(RestOf(line, verb));
        return "ok";
    }
    if (verb == "total" && words.size() == 2 && ParseNumber(words[1], 10, &number)) {
        oem_->SetTokenTotalOverride(static_cast<int>(number));
        return "ok";
    }
    if (verb == "nicaddr") {
        oem_->SetNicAddress(RestOf(line, verb));
        return "ok";
    }
    // These values are hex, so "nicstate 10" sets 16, while total and delay take decimal numbers.
    if ((verb == "nicstate" || verb == "onstate" || verb == "lockdown") && words.size() == 2 &&
        ParseByte(words[1], &byte)) {
        if (verb == "nicstate") oem_->SetNicState(byte);
        if (verb == "onstate") oem_->SetOnState(byte);
        if (verb == "lockdown") oem_->SetLockDown(byte);
        return "ok";
    }
    if ((verb == "script" || verb == "always") && words.size() >= 3 && ParseOp(words[1], &op)) {
        // All faults are parsed before the controller is touched, so one bad word leaves the
        // earlier script in place.
        std::vector<OemFault> faults;
        for (size_t i = 2; i < words.size(); ++i) {
            OemFault fault;
            if (!ParseFault(words[i], &fault)) return "error fault " + words[i];
            faults.push_back(fault);
        }
        if (verb == "always") {
            if (faults.size() != 1) return "error always takes one fault";
            oem_->Always(op, faults[0]);
        } else {
            oem_->Script(op, faults);
        }
        return "ok";
    }
    if (verb == "clear" && words.size() == 1) {
        oem_->ClearFaults();
        delays_.clear();
        return "ok";
    }
    long count = 0;
    if (verb == "delay" && words.size() == 4 && ParseOp(words[1], &op) &&
        ParseNumber(words[2], 10, &count) && ParseNumber(words[3], 10, &number) && count >= 0 &&
        number >= 0 && number <= 600000) {
        // Adds to the queue and does not replace it: a count of 2 with 500 makes the next two
        // answered requests of that operation 500 ms late, after any delays already queued. The
        // limit of 600000 ms is ten minutes.
        for (long i = 0; i < count; ++i) delays_[op].push_back(static_cast<int>(number));
        return "ok";
    }
    if (verb == "count" && words.size() == 2 && ParseOp(words[1], &op))
        return "ok " + std::to_string(oem_->Count(op));
    if (verb == "hostaddr" && words.size() == 1) return "ok " + oem_->HostAddress();
    if (verb == "kmoteaddr" && words.size() == 1) return "ok " + oem_->KmoteAddress();
    // Lists the switches in the controller's order, for example "ok 1,0,1". With none, the answer
    // is "ok " with nothing after the space.
    if (verb == "switches" && words.size() == 1) {
        std::string text;
        for (bool on : oem_->Switches())
            text += std::string(text.empty() ? "" : ",") + (on ? "1" : "0");
        return "ok " + text;
    }
    if (verb == "echo") return "ok " + RestOf(line, verb);
    return "error unknown: " + verb;
}

}  // namespace vmbmc
