// IPMI replies of any length and content, as the kernel driver hands them
// to the command processor, and how they land in the caller's request
// record. The target plays the kernel IPMI device at the open, select and
// ioctl boundary (those three calls of this program are defined here; any
// other descriptor goes to the system as usual) and scripts the driver from
// the input: send failures, select outcomes, late replies, receive errors
// and the reply bytes. The record is checked against the reply the
// processor accepted.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "CNUVIPMICommandData.h"
#include "IPMIProcessor.h"
#include "NUVIPMIResults.h"
#include "fuzz_support.h"
#include "nuv_ipmi.h"

namespace {

constexpr unsigned kReplyCapacity = NUVIPMI_MAX_BUFFER_LENGTH - 2;

// The driver's state for one input.
struct Driver {
    FuzzedDataProvider* script = nullptr;
    int fd = -1;
    long lastSentId = 0;
    bool haveSent = false;
    unsigned sends = 0;
    std::vector<uint8_t> request;  // what the record holds: netfn, cmd, data
    const _NUVIPMICommandData* record = nullptr;

    // The last reply the processor accepted (identifier matched), or the
    // oversized one it refused.
    enum class Outcome { None, Accepted, TooLong } outcome = Outcome::None;
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    std::vector<uint8_t> bytes;
    unsigned claimedLength = 0;
    bool sendFailed = false;
    uint32_t lengthAtSend = 0;  // the record's response length when the last run began
};

Driver g_driver;

bool Scripted()
{
    return g_driver.script != nullptr && g_driver.script->remaining_bytes() > 0;
}

int Fail(int error)
{
    errno = error;
    return -1;
}

int Send(ipmi_req* send)
{
    Driver& d = g_driver;
    // What the processor hands to the driver: the system interface, and
    // exactly the request of the record.
    FUZZ_CHECK(send->addr_len == sizeof(ipmi_system_interface_addr));
    const auto* target = reinterpret_cast<const ipmi_system_interface_addr*>(send->addr);
    FUZZ_CHECK(target->addr_type == IPMI_SYSTEM_INTERFACE_ADDR_TYPE);
    FUZZ_CHECK(target->channel == IPMI_BMC_CHANNEL);
    FUZZ_CHECK(target->lun == 0);
    FUZZ_CHECK(d.request.size() >= 2);
    FUZZ_CHECK(send->msg.netfn == d.request[0] && send->msg.cmd == d.request[1]);
    FUZZ_CHECK(send->msg.data_len == d.request.size() - 2);
    FUZZ_CHECK(send->msg.data_len == 0 ||
               std::memcmp(send->msg.data, d.request.data() + 2, send->msg.data_len) == 0);
    if (d.haveSent) FUZZ_CHECK(send->msgid == d.lastSentId + 1);
    ++d.sends;
    // Each run starts afresh.
    d.outcome = Driver::Outcome::None;
    d.lengthAtSend = d.record->ResponseLength;
    if (Scripted() && d.script->ConsumeIntegral<uint8_t>() == 0) {
        d.sendFailed = true;
        return Fail(EIO);
    }
    d.lastSentId = send->msgid;
    d.haveSent = true;
    return 0;
}

int Receive(ipmi_recv* reply)
{
    Driver& d = g_driver;
    FUZZ_CHECK(reply->addr_len >= sizeof(ipmi_system_interface_addr));
    // The data area the processor offers lies inside the record's response
    // area, from byte 2 on.
    FUZZ_CHECK(reply->msg.data == d.record->Response + 2);
    FUZZ_CHECK(reply->msg.data_len <= kReplyCapacity);

    enum { kReply, kLate, kAgain, kOverclaim };
    int kind = kReply;
    if (Scripted()) kind = d.script->ConsumeIntegralInRange<int>(0, 3);
    if (kind == kAgain) return Fail(EAGAIN);

    const long msgid = kind == kLate ? d.lastSentId - 1 : d.lastSentId;
    const uint8_t netfn = Scripted() ? d.script->ConsumeIntegral<uint8_t>() : 0x31;
    const uint8_t cmd = Scripted() ? d.script->ConsumeIntegral<uint8_t>() : 0x01;
    std::vector<uint8_t> bytes;
    if (Scripted()) {
        const size_t length = d.script->ConsumeIntegralInRange<size_t>(0, 300);
        bytes = d.script->ConsumeBytes<uint8_t>(length);
    } else {
        bytes = {0x00};
    }

    // As the kernel fills a receive record in truncating mode.
    auto* from = reinterpret_cast<ipmi_system_interface_addr*>(reply->addr);
    from->addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    from->channel = IPMI_BMC_CHANNEL;
    from->lun = 0;
    reply->addr_len = sizeof(*from);
    reply->recv_type = IPMI_RESPONSE_RECV_TYPE;
    reply->msgid = msgid;
    reply->msg.netfn = netfn;
    reply->msg.cmd = cmd;
    const size_t copied = std::min<size_t>(bytes.size(), reply->msg.data_len);
    if (copied > 0) std::memcpy(reply->msg.data, bytes.data(), copied);
    const bool truncated = copied < bytes.size();
    reply->msg.data_len = static_cast<unsigned short>(copied);
    // A driver that claims more than it copied.
    if (kind == kOverclaim) reply->msg.data_len = static_cast<unsigned short>(bytes.size());

    if (msgid == d.lastSentId) {
        d.outcome =
            truncated && kind != kOverclaim ? Driver::Outcome::TooLong : Driver::Outcome::Accepted;
        d.netfn = netfn;
        d.cmd = cmd;
        d.bytes.assign(bytes.begin(), bytes.begin() + copied);
        d.claimedLength = reply->msg.data_len;
    }
    if (truncated && kind != kOverclaim) return Fail(EMSGSIZE);
    return 0;
}

bool IsDevice(const char* path)
{
    return std::strcmp(path, "/dev/ipmi0") == 0 || std::strcmp(path, "/dev/ipmi/0") == 0 ||
           std::strcmp(path, "/dev/ipmidev/0") == 0;
}

}  // namespace

// ---- the system-call boundary of this program ------------------------------

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (IsDevice(path)) {
        const int fd =
            static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC));
        g_driver.fd = fd;
        return fd;
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                      struct timeval* timeout)
{
    const int fd = g_driver.fd;
    if (fd < 0 || fd >= nfds || readfds == nullptr || !FD_ISSET(fd, readfds))
        return static_cast<int>(syscall(SYS_select, nfds, readfds, writefds, exceptfds, timeout));
    FUZZ_CHECK(timeout != nullptr && timeout->tv_sec == 20);
    enum { kReadable, kNotMarked, kTimeOut, kError };
    int outcome = kReadable;
    if (Scripted()) outcome = g_driver.script->ConsumeIntegralInRange<int>(0, 3);
    switch (outcome) {
        case kNotMarked:
            FD_CLR(fd, readfds);
            return 1;
        case kTimeOut:
            FD_CLR(fd, readfds);
            return 0;
        case kError:
            return Fail(EINTR);
        default:
            return 1;
    }
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (fd != g_driver.fd || fd < 0) return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    if (request == IPMICTL_SEND_COMMAND) return Send(static_cast<ipmi_req*>(arg));
    if (request == IPMICTL_RECEIVE_MSG_TRUNC) return Receive(static_cast<ipmi_recv*>(arg));
    return Fail(ENOTTY);
}

// ---- the target ---------------------------------------------------------------

namespace {

// The record accessors on any length and offset.
void CheckRecordAccess(FuzzedDataProvider& in, _NUVIPMICommandData* record)
{
    CNUVIPMICommandData command(record);
    const unsigned length = in.ConsumeIntegralInRange<unsigned>(0, 300);
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(length);
    bytes.resize(length);
    const unsigned before = command.GetResponseBufferLength();
    command.SetResponseBufferData(bytes.data(), length);
    if (length > NUVIPMI_MAX_BUFFER_LENGTH) {
        FUZZ_CHECK(command.GetResponseBufferLength() == before);
    } else {
        FUZZ_CHECK(command.GetResponseBufferLength() == length);
        FUZZ_CHECK(length == 0 || std::memcmp(record->Response, bytes.data(), length) == 0);
    }
    const unsigned offset = in.ConsumeIntegralInRange<unsigned>(0, 300);
    unsigned char* at = command.GetResponseBufferData(offset);
    FUZZ_CHECK((at == nullptr) == (offset >= NUVIPMI_MAX_BUFFER_LENGTH));
    if (at != nullptr) FUZZ_CHECK(at == record->Response + offset);
    FUZZ_CHECK(command.GetRequestBufferData() == record->Request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    g_driver = Driver();

    // Allocated to its exact size, so any write past the record is caught.
    std::unique_ptr<_NUVIPMICommandData> record(new _NUVIPMICommandData);
    std::memset(record.get(), 0, sizeof(*record));
    CheckRecordAccess(in, record.get());
    std::memset(record.get(), 0, sizeof(*record));

    _NUVIPMIConfiguration configuration = {};
    configuration.RetryCount = in.ConsumeIntegralInRange<uint32_t>(0, 4);
    configuration.RetryInterval = 0;
    configuration.PollingByte = 0xFFFFFFFFu;
    record->Configuration = &configuration;

    const unsigned requestLength = in.ConsumeIntegralInRange<unsigned>(0, 260);
    std::vector<uint8_t> request = in.ConsumeBytes<uint8_t>(requestLength);
    request.resize(requestLength);

    CNUVIPMICommandData command(record.get());
    FUZZ_CHECK(configuration.PollingByte == 0 && configuration.PollingStatus == 0);
    command.SetRequestBufferData(request.data(), requestLength);
    if (requestLength > NUVIPMI_MAX_BUFFER_LENGTH) {
        FUZZ_CHECK(command.GetRequestBufferLength() == 0);
        request.clear();
    } else {
        FUZZ_CHECK(command.GetRequestBufferLength() == requestLength);
    }
    g_driver.request = request;
    g_driver.record = record.get();
    g_driver.lengthAtSend = record->ResponseLength;

    g_driver.script = &in;
    unsigned result;
    {
        IPMIProcessor processor;
        FUZZ_CHECK(processor.Initialize() == NUVIPMI_RESULT_SUCCESS);
        result = processor.ExecuteCommand(command);
    }
    g_driver.script = nullptr;
    g_driver.fd = -1;

    FUZZ_CHECK(result == NUVIPMI_RESULT_SUCCESS || result == NUVIPMI_RESULT_EXCHANGE_FAILED);
    // One exchange makes at most RetryCount runs (one when it is 0).
    FUZZ_CHECK(g_driver.sends <= (configuration.RetryCount > 0 ? configuration.RetryCount : 1));
    FUZZ_CHECK(record->RequestLength == (request.empty() ? 0 : requestLength));
    if (!request.empty())
        FUZZ_CHECK(std::memcmp(record->Request, request.data(), request.size()) == 0);
    FUZZ_CHECK(record->ResponseLength <= NUVIPMI_MAX_BUFFER_LENGTH);

    if (result == NUVIPMI_RESULT_SUCCESS) {
        // The reply accepted last is what the record holds.
        FUZZ_CHECK(g_driver.outcome == Driver::Outcome::Accepted);
        FUZZ_CHECK(record->Response[0] == g_driver.netfn && record->Response[1] == g_driver.cmd);
        const unsigned expected = std::min<unsigned>(g_driver.claimedLength, kReplyCapacity);
        FUZZ_CHECK(record->ResponseLength == expected + 2);
        FUZZ_CHECK(
            g_driver.bytes.empty() ||
            std::memcmp(record->Response + 2, g_driver.bytes.data(), g_driver.bytes.size()) == 0);
    } else {
        // A failed run leaves the length as it was.
        FUZZ_CHECK(record->ResponseLength == g_driver.lengthAtSend);
        if (g_driver.sendFailed) {
            FUZZ_CHECK(record->Response[2] == 0x01);
        } else if (g_driver.outcome == Driver::Outcome::TooLong) {
            FUZZ_CHECK(record->Response[0] == g_driver.netfn &&
                       record->Response[1] == g_driver.cmd);
            FUZZ_CHECK(record->Response[2] == 0x10);
        }
    }
    return 0;
}
