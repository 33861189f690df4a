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
const uint8_t kLengthInvalid = 0xC7;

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

// Sorts a request by its command and, for 0xCF and 0xD6, by its first six bytes. There the first
// byte separates operations that change something (0x00) from those that read (0x01), and bytes 4
// and 5 hold an offset, low byte first. So 0xCF with 00 00 04 00 2A 00 and four more bytes is
// SetMode.
OemOp OemController::Classify(uint8_t cmd, const Bytes& data)
{
    switch (cmd) {
        case 0xA2:
            return OemOp::ConnectedBmc;
        case 0xD0:
            return OemOp::LockDown;
        case 0xCF: {
            // Besides guarding the indexing, this keeps a short request from being taken for
            // NicStatus, since LE16 would report its missing offset as 0.
            if (data.size() < 6) return OemOp::Other;
            if (data[0] == 0x01) return LE16(data, 4) == 0 ? OemOp::NicStatus : OemOp::Other;
            if (data[0] != 0x00) return OemOp::Other;
            switch (LE16(data, 4)) {
                case 0x2A:
                    return OemOp::SetMode;
                // Both offsets count as one operation. Model reads the offset again to tell
                // storing an address from clearing it.
                case 0x04:
                case 0x10:
                    return OemOp::SetKmoteAddr;
                case 0x14:
                    return OemOp::SetHostAddr;
                case 0x24:
                    return OemOp::SetSubnet;
                case 0x28:
                    return OemOp::SetVlan;
                default:
                    return OemOp::Other;
            }
        }
        case 0xD6:
            if (data.size() < 6) return OemOp::Other;
            if (data[1] == 0x00 && data[0] == 0x01) return OemOp::NicAddrRead;
            if (data[1] == 0x06) {
                if (data[0] == 0x00) return OemOp::TokenWrite;
                // Model treats the two alike; the split lets tests count and fail them separately.
                // A read from offset 0 is TokenLength even when it asks for the whole token.
                if (data[0] == 0x01)
                    return LE16(data, 4) == 0 ? OemOp::TokenLength : OemOp::TokenPart;
            }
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

// Expects mutex_ to be held, and requests classified by offset to have at least six bytes, as
// Classify ensures. It does not call the switch hook itself but hands it back through after.
OemAnswer OemController::Model(OemOp op, uint8_t cmd, const Bytes& data,
                               std::function<void()>& after)
{
    (void)cmd;
    switch (op) {
        case OemOp::ConnectedBmc:
            // The only operation whose answer depends on the kind of controller.
            if (kind_ == Kind::OpenBmc) return Answer(kInvalidCommand);
            return Answer(0x00, Bytes(29, 0x00));

        case OemOp::LockDown: {
            const Bytes expected = {0x01, 0x29, 0x08, 0x00, 0x00, 0x00};
            // The whole request is compared, so a missing or extra byte is refused just like a
            // wrong one.
            if (data != expected) return Answer(kInvalidField);
            Bytes reply(29, 0x00);
            // Index 7 becomes 8 behind the completion code, and 10 once the network function and
            // command are counted in front, starting from 0.
            reply[7] = lockDown_;  // reply byte 10
            return Answer(0x00, reply);
        }

        case OemOp::NicStatus: {
            Bytes reply(9, 0x00);
            reply[7] = nicState_;  // reply byte 10
            return Answer(0x00, reply);
        }

        case OemOp::SetMode:
        case OemOp::SetKmoteAddr:
        case OemOp::SetHostAddr:
        case OemOp::SetSubnet:
        case OemOp::SetVlan: {
            const unsigned length = LE16(data, 2);
            // The length in the request must match what follows the six header bytes: a length of
            // 4 needs exactly 10 bytes. The cases below can then index value after checking length
            // alone.
            if (data.size() != 6 + length) return Answer(kLengthInvalid);
            const Bytes value(data.begin() + 6, data.end());
            // Stops at the first zero byte or at the end, so a text that fills its field
            // completely needs no terminator.
            auto text = [&value]() {
                std::string t;
                for (uint8_t c : value) {
                    if (c == 0) break;
                    t.push_back(static_cast<char>(c));
                }
                return t;
            };
            switch (op) {
                case OemOp::SetMode: {
                    if (length != 4) return Answer(kLengthInvalid);
                    // Only the last of the four bytes decides: 0x15 is on, 0x00 is off and
                    // anything else is refused. The other three are not checked.
                    const bool on = value[3] == 0x15;
                    if (!on && value[3] != 0x00) return Answer(kInvalidField);
                    // On stores the configured state, so a later NicStatus reports whatever
                    // SetOnState chose.
                    nicState_ = on ? onState_ : 0x00;
                    switches_.push_back(on);
                    if (switchHook_) {
                        // Copied while the lock is held, because the hook runs after its release
                        // and could be replaced by then.
                        std::function<void(bool)> hook = switchHook_;
                        after = [hook, on]() { hook(on); };
                    }
                    break;
                }
                case OemOp::SetKmoteAddr:
                    if (length != 16) return Answer(kLengthInvalid);
                    // A write at offset 0x10 clears the address whatever its 16 bytes contain; one
                    // at 0x04 stores their text.
                    kmoteAddress_ = LE16(data, 4) == 0x10 ? std::string() : text();
                    break;
                case OemOp::SetHostAddr:
                    if (length != 16) return Answer(kLengthInvalid);
                    hostAddress_ = text();
                    break;
                // The subnet and the VLAN below are checked for length only; their values are not
                // kept.
                case OemOp::SetSubnet:
                    if (length != 4) return Answer(kLengthInvalid);
                    break;
                default:
                    if (length != 2) return Answer(kLengthInvalid);
                    break;
            }
            return Answer(0x00);
        }

        case OemOp::NicAddrRead: {
            const unsigned count = LE16(data, 2);
            const unsigned offset = LE16(data, 4);
            Bytes reply = {0x00, data[2], data[3], data[4]};
            // The total size goes out high byte first, unlike the low-first fields of the request:
            // 11 characters give 0x00 0x0B.
            reply.push_back(static_cast<uint8_t>((nicAddress_.size() >> 8) & 0xFF));
            reply.push_back(static_cast<uint8_t>(nicAddress_.size() & 0xFF));
            reply.push_back(0x00);
            // Stops at the end of the address without padding. Asking for 16 characters of an
            // 11-character address returns 11, and an offset past the end returns none.
            for (unsigned i = 0; i < count && offset + i < nicAddress_.size(); ++i)
                reply.push_back(static_cast<uint8_t>(nicAddress_[offset + i]));
            return Answer(0x00, reply);
        }

        case OemOp::TokenWrite: {
            // The 8-byte request block at offset 0.
            if (LE16(data, 2) != 8 || LE16(data, 4) != 0 || data.size() != 14 || LE16(data, 6) != 8)
                return Answer(kInvalidField);
            for (size_t i = 8; i < 12; ++i)
                if (!std::isprint(data[i])) return Answer(kInvalidField);
            // Each accepted write replaces the token while a base is set: base "t" gives "t-1",
            // then "t-2". Refused requests have returned by now and use up no number.
            if (!rotationBase_.empty())
                token_ = rotationBase_ + "-" + std::to_string(++rotationSerial_);
            return Answer(0x00);
        }

        case OemOp::TokenLength:
        case OemOp::TokenPart: {
            const unsigned count = LE16(data, 2);
            const unsigned offset = LE16(data, 4);
            // The total includes its own two-byte prefix, so a 40-character token gives 42, sent
            // as 0x2A 0x00. An override changes only this number, so the announced length can be
            // made to disagree with the token behind it.
            const unsigned total =
                totalOverride_ >= 0 ? static_cast<unsigned>(totalOverride_) : token_.size() + 2;
            Bytes block = {static_cast<uint8_t>(total & 0xFF),
                           static_cast<uint8_t>((total >> 8) & 0xFF)};
            block.insert(block.end(), token_.begin(), token_.end());
            Bytes reply = {0x06, data[2], data[3], data[4], data[5]};
            // Reads past the end are padded with zeros, so exactly count bytes follow the header.
            // For a 42-byte block, 16 bytes from offset 32 are 10 real ones and 6 zeros.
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
