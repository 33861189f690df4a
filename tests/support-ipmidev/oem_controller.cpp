// The controller's OEM IPMI side. Needs nothing of the simulated device
// but its types, so it also serves outside the test programs.
#include "oem_controller.h"

#include <algorithm>
#include <cctype>

namespace ipmidev {

namespace {

// Reads two bytes, low byte first: 0x10 0x00 gives 16 and 0x00 0x01 gives 256. It returns 0 if
// either byte lies beyond the data, which looks like a real zero, so callers check the size where
// that matters.
unsigned LE16(const Bytes& data, size_t at)
{
    return at + 1 < data.size() ? data[at] | (data[at + 1] << 8) : 0;
}

// Fills the whole answer with the code, then overwrites everything after the first byte with the
// data. This leaves the completion code followed by the data.
OemAnswer Answer(uint8_t code, const Bytes& data = {})
{
    OemAnswer answer;
    answer.kind = OemFault::Kind::Code;
    answer.bytes.assign(data.size() + 1, code);
    std::copy(data.begin(), data.end(), answer.bytes.begin() + 1);
    return answer;
}

const uint8_t kInvalidCommand = 0xC1;
const uint8_t kInvalidField = 0xCC;

// The 16 address bytes of an address set, up to the first zero byte.
std::string AddressText(const Bytes& data)
{
    std::string text;
    for (size_t i = 6; i < data.size() && data[i] != 0; ++i)
        text.push_back(static_cast<char>(data[i]));
    return text;
}

}  // namespace

const char* OemOpName(OemOp op)
{
    switch (op) {
        case OemOp::ConnectedBmc:
            return "ConnectedBmc";
        case OemOp::NicStatus:
            return "NicStatus";
        case OemOp::SetMode:
            return "SetMode";
        case OemOp::SetKmoteAddr:
            return "SetKmoteAddr";
        case OemOp::SetHostAddr:
            return "SetHostAddr";
        case OemOp::SetSubnet:
            return "SetSubnet";
        case OemOp::SetVlan:
            return "SetVlan";
        case OemOp::NicAddrRead:
            return "NicAddrRead";
        case OemOp::TokenWrite:
            return "TokenWrite";
        case OemOp::TokenLength:
            return "TokenLength";
        case OemOp::TokenPart:
            return "TokenPart";
        case OemOp::LockDown:
            return "LockDown";
        case OemOp::Other:
            return "Other";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new operation lacks a name.
    return "?";
}

// The same value Handle starts with when no fault is set, so placing it in a script treats one
// request as if it had none.
OemFault OemFault::Model()
{
    return OemFault();
}

OemFault OemFault::Code(uint8_t code, const Bytes& data)
{
    OemFault fault;
    fault.kind = Kind::Code;
    fault.code = code;
    fault.bytes = data;
    return fault;
}

// The bytes go out as they are, with no completion code put in front, unlike those given to Code.
OemFault OemFault::Raw(const Bytes& bytes)
{
    OemFault fault;
    fault.kind = Kind::Raw;
    fault.bytes = bytes;
    return fault;
}

OemFault OemFault::FailSend()
{
    OemFault fault;
    fault.kind = Kind::SendFails;
    return fault;
}

OemFault OemFault::NoReply()
{
    OemFault fault;
    fault.kind = Kind::NoReply;
    return fault;
}

OemController::OemController(Kind kind) : kind_(kind) {}

OemOp OemController::Classify(uint8_t cmd, const Bytes& data)
{
    // Each operation's request data as the controller's command table gives
    // them: a request matches only with the table's length and fixed bytes.
    auto is = [&data](const Bytes& fixed) { return data == fixed; };
    auto starts = [&data](const Bytes& fixed, size_t size) {
        return data.size() == size && std::equal(fixed.begin(), fixed.end(), data.begin());
    };
    switch (cmd) {
        case 0xA2:
            return is({0x10, 0x00, 0x00, 0x00, 0x00, 0x00}) ? OemOp::ConnectedBmc : OemOp::Other;
        case 0xD0:
            return is({0x01, 0x29, 0x08, 0x00, 0x00, 0x00}) ? OemOp::LockDown : OemOp::Other;
        case 0xCF:
            if (is({0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00})) return OemOp::NicStatus;
            // 00 00 04 00 00 00 2A 00 00, then the switch byte.
            if (starts({0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00}, 10))
                return OemOp::SetMode;
            // 00 00 10 00 P 00, then 16 address bytes.
            if (starts({0x00, 0x00, 0x10, 0x00, 0x04, 0x00}, 22) ||
                starts({0x00, 0x00, 0x10, 0x00, 0x10, 0x00}, 22))
                return OemOp::SetKmoteAddr;
            if (starts({0x00, 0x00, 0x10, 0x00, 0x14, 0x00}, 22)) return OemOp::SetHostAddr;
            if (is({0x00, 0x00, 0x04, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00}))
                return OemOp::SetSubnet;
            if (is({0x00, 0x00, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00})) return OemOp::SetVlan;
            return OemOp::Other;
        case 0xD6:
            // 01 00, count LE16, 00 00: the length read (count 1) and the
            // text read (count = the length).
            if (starts({0x01, 0x00}, 6) && data[4] == 0x00 && data[5] == 0x00)
                return OemOp::NicAddrRead;
            // 00 06 08 00 00 00, then the 8-byte request block.
            if (starts({0x00, 0x06, 0x08, 0x00, 0x00, 0x00}, 14)) return OemOp::TokenWrite;
            if (is({0x01, 0x06, 0x02, 0x00, 0x00, 0x00})) return OemOp::TokenLength;
            // 01 06, count LE16, offset LE16.
            if (starts({0x01, 0x06}, 6)) return OemOp::TokenPart;
            return OemOp::Other;
        default:
            return OemOp::Other;
    }
}

// Records the operation whatever its outcome, then picks a fault: the next scripted one, else the
// permanent one, else none. Only the Model case touches the simulated settings, so a request
// answered by an injected fault changes nothing but the records.
OemAnswer OemController::Handle(uint8_t cmd, const Bytes& data)
{
    const OemOp op = Classify(cmd, data);
    std::function<void()> after;
    OemAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        operations_.push_back(op);
        OemFault fault;
        auto script = scripts_.find(op);
        // A used-up script no longer counts, and the permanent fault takes over.
        if (script != scripts_.end() && !script->second.empty()) {
            fault = script->second.front();
            script->second.erase(script->second.begin());
        } else {
            auto always = always_.find(op);
            if (always != always_.end()) fault = always->second;
        }
        switch (fault.kind) {
            case OemFault::Kind::Model:
                answer = Model(op, cmd, data, after);
                break;
            case OemFault::Kind::Code:
                answer = Answer(fault.code, fault.bytes);
                break;
            case OemFault::Kind::Raw:
                answer.kind = OemFault::Kind::Raw;
                answer.bytes = fault.bytes;
                break;
            case OemFault::Kind::SendFails:
            case OemFault::Kind::NoReply:
                answer.kind = fault.kind;
                break;
        }
    }
    // Runs without the mutex, so the hook may call this object's other methods, which lock it. It
    // also runs before the answer is returned, so its effects are in place when the requester sees
    // the result.
    if (after) after();
    return answer;
}

OemAnswer OemController::Model(OemOp op, uint8_t cmd, const Bytes& data,
                               std::function<void()>& after)
{
    (void)cmd;
    switch (op) {
        case OemOp::ConnectedBmc:
            if (kind_ == Kind::OpenBmc) return Answer(kInvalidCommand);
            return Answer(0x00, Bytes(29, 0x00));

        case OemOp::LockDown: {
            Bytes reply(29, 0x00);
            reply[7] = lockDown_;  // reply byte 10
            return Answer(0x00, reply);
        }

        case OemOp::NicStatus: {
            Bytes reply(9, 0x00);
            reply[7] = nicState_;  // reply byte 10
            return Answer(0x00, reply);
        }

        case OemOp::SetMode: {
            const uint8_t x = data[9];
            if (x != 0x15 && x != 0x00) return Answer(kInvalidField);
            const bool on = x == 0x15;
            nicState_ = on ? onState_ : 0x00;
            switches_.push_back(on);
            if (switchHook_) {
                std::function<void(bool)> hook = switchHook_;
                after = [hook, on]() { hook(on); };
            }
            return Answer(0x00);
        }

        case OemOp::SetKmoteAddr:
            kmoteAddress_ = data[4] == 0x10 ? std::string() : AddressText(data);
            return Answer(0x00);

        case OemOp::SetHostAddr:
            hostAddress_ = AddressText(data);
            return Answer(0x00);

        case OemOp::SetSubnet:
        case OemOp::SetVlan:
            return Answer(0x00);

        case OemOp::NicAddrRead: {
            const unsigned count = LE16(data, 2);
            Bytes reply = {0x00, data[2], data[3], data[4]};
            reply.push_back(static_cast<uint8_t>((nicAddress_.size() >> 8) & 0xFF));
            reply.push_back(static_cast<uint8_t>(nicAddress_.size() & 0xFF));
            reply.push_back(0x00);
            for (unsigned i = 0; i < count && i < nicAddress_.size(); ++i)
                reply.push_back(static_cast<uint8_t>(nicAddress_[i]));
            return Answer(0x00, reply);
        }

        case OemOp::TokenWrite: {
            // The 8-byte request block: LE16 length 8, four printable tag
            // bytes, LE16 value.
            if (LE16(data, 6) != 8) return Answer(kInvalidField);
            for (size_t i = 8; i < 12; ++i)
                if (!std::isprint(data[i])) return Answer(kInvalidField);
            if (!rotationBase_.empty())
                token_ = rotationBase_ + "-" + std::to_string(++rotationSerial_);
            return Answer(0x00);
        }

        case OemOp::TokenLength:
        case OemOp::TokenPart: {
            const unsigned count = LE16(data, 2);
            const unsigned offset = LE16(data, 4);
            const unsigned total =
                totalOverride_ >= 0 ? static_cast<unsigned>(totalOverride_) : token_.size() + 2;
            Bytes block = {static_cast<uint8_t>(total & 0xFF),
                           static_cast<uint8_t>((total >> 8) & 0xFF)};
            block.insert(block.end(), token_.begin(), token_.end());
            Bytes reply = {0x06, data[2], data[3], data[4], data[5]};
            for (unsigned i = 0; i < count; ++i)
                reply.push_back(offset + i < block.size() ? block[offset + i] : 0x00);
            return Answer(0x00, reply);
        }

        case OemOp::Other:
            break;
    }
    return Answer(kInvalidCommand);
}

void OemController::SetKind(Kind kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    kind_ = kind;
}

OemController::Kind OemController::GetKind() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return kind_;
}

// Lasts only until the next accepted token write if rotation is on.
void OemController::SetToken(const std::string& token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
}

std::string OemController::Token() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
}

// A negative total brings back the real length. Only the low 16 bits of a larger one reach the
// reply.
void OemController::SetTokenTotalOverride(int total)
{
    std::lock_guard<std::mutex> lock(mutex_);
    totalOverride_ = total;
}

// Numbering restarts at 1. The current token stays until the next accepted write, and an empty
// base ends rotation.
void OemController::RotateTokens(const std::string& base)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rotationBase_ = base;
    rotationSerial_ = 0;
}

// Sets the state directly: no switch is recorded and the hook does not run.
void OemController::SetNicState(uint8_t state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nicState_ = state;
}

uint8_t OemController::NicState() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nicState_;
}

// Takes effect at the next switch to on; the current state is left as it is.
void OemController::SetOnState(uint8_t state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onState_ = state;
}

void OemController::SetNicAddress(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nicAddress_ = text;
}

std::string OemController::NicAddress() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nicAddress_;
}

void OemController::OnNicSwitch(std::function<void(bool on)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    switchHook_ = std::move(hook);
}

void OemController::SetLockDown(uint8_t byte)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lockDown_ = byte;
}

// Replaces any faults still waiting for this operation instead of appending to them.
void OemController::Script(OemOp op, const std::vector<OemFault>& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[op] = faults;
}

void OemController::Always(OemOp op, const OemFault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    always_[op] = fault;
}

// Forgets the faults only; recorded operations and simulated settings stay.
void OemController::ClearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.clear();
    always_.clear();
}

std::vector<OemOp> OemController::Operations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return operations_;
}

// Counts requests as they were classified, including those that were refused or met a fault.
size_t OemController::Count(OemOp op) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (OemOp o : operations_)
        if (o == op) ++n;
    return n;
}

std::string OemController::KmoteAddress() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return kmoteAddress_;
}

std::string OemController::HostAddress() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hostAddress_;
}

// Holds the accepted mode requests in order, including repeats that left the state unchanged.
std::vector<bool> OemController::Switches() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_;
}

}  // namespace ipmidev
