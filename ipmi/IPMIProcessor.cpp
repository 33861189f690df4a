#include "IPMIProcessor.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "NUVIPMIResults.h"

namespace {

// Message identifier of the next request sent by any session of the process.
std::atomic<uint32_t> g_nextMessageId(1);

const char* const kDevicePaths[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};
constexpr int kOpenPasses = 5;

// The response area holds network function, command, then what the driver
// delivers (completion code and data).
constexpr unsigned int kReplyOffset = 2;
constexpr unsigned short kReplyCapacity = NUVIPMI_MAX_BUFFER_LENGTH - kReplyOffset;

constexpr unsigned char kCompletionSendFailed = 0x01;
constexpr unsigned char kCompletionReplyTooLong = 0x10;

// Completion codes that end an exchange; any other one is asked again.
bool IsFinalCompletionCode(unsigned char code)
{
    switch (code) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x08:
        case 0x10:
        case 0xC1:
        case 0xC2:
        case 0xC7:
        case 0xC8:
        case 0xC9:
        case 0xCC:
        case 0xCE:
            return true;
        default:
            return false;
    }
}

enum class Wait { Readable, NotMarked, Ended };

// Waits up to 20 s 60 us for the descriptor to become readable. select()
// cannot watch a descriptor at or above FD_SETSIZE; those wait in poll().
Wait WaitForReply(int fd)
{
    if (fd < FD_SETSIZE) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval timeout;
        timeout.tv_sec = 20;
        timeout.tv_usec = 60;
        int rc = ::select(fd + 1, &readable, nullptr, nullptr, &timeout);
        if (rc <= 0) return Wait::Ended;
        return FD_ISSET(fd, &readable) ? Wait::Readable : Wait::NotMarked;
    }
    struct pollfd watch;
    watch.fd = fd;
    watch.events = POLLIN;
    watch.revents = 0;
    int rc = ::poll(&watch, 1, 20000);
    if (rc <= 0) return Wait::Ended;
    return (watch.revents & POLLIN) ? Wait::Readable : Wait::NotMarked;
}

}  // namespace

int sleep_in_ms(unsigned long long milliseconds)
{
    struct timespec pause;
    pause.tv_sec = static_cast<time_t>(milliseconds / 1000);
    pause.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    return ::nanosleep(&pause, nullptr);
}

// -1 while no device is open: descriptor 0 is a valid device handle in a
// process started without standard input.
IPMIProcessor::IPMIProcessor() : m_hDevice(-1) {}

IPMIProcessor::~IPMIProcessor()
{
    Release();
}

void IPMIProcessor::Release()
{
    if (m_hDevice >= 0) ::close(m_hDevice);
    m_hDevice = -1;
}

unsigned int IPMIProcessor::Initialize()
{
    Release();
    for (int pass = 0; pass < kOpenPasses; ++pass) {
        for (const char* path : kDevicePaths) {
            // Not inherited by the shell commands the library runs.
            m_hDevice = ::open(path, O_RDWR | O_CLOEXEC);
            if (m_hDevice >= 0) return NUVIPMI_RESULT_SUCCESS;
        }
        ::sleep(1);
    }
    std::fputs("Can't open IPMI device\n", stderr);
    return NUVIPMI_RESULT_EXCHANGE_FAILED;
}

unsigned int IPMIProcessor::Process(CNUVIPMICommandData& command)
{
    unsigned char* request = command.GetRequestBufferData();
    unsigned char* response = command.GetResponseBufferData(0);
    const unsigned int requestLength = command.GetRequestBufferLength();
    if (request == nullptr || response == nullptr) return NUVIPMI_RESULT_EXCHANGE_FAILED;
    // Network function and command are required, and nothing is read past
    // the request area.
    if (requestLength < kReplyOffset || requestLength > NUVIPMI_MAX_BUFFER_LENGTH) {
        response[2] = kCompletionSendFailed;
        return NUVIPMI_RESULT_EXCHANGE_FAILED;
    }
    const unsigned int retryCount = command.GetRetryCount();
    const unsigned int retryInterval = command.GetRetryInterval();

    struct ipmi_system_interface_addr target = {};
    target.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    target.channel = IPMI_BMC_CHANNEL;
    target.lun = 0;

    const long messageId = static_cast<long>(g_nextMessageId.fetch_add(1));

    struct ipmi_req send = {};
    send.addr = reinterpret_cast<unsigned char*>(&target);
    send.addr_len = sizeof(target);
    send.msgid = messageId;
    send.msg.netfn = request[0];
    send.msg.cmd = request[1];
    send.msg.data_len = static_cast<unsigned short>(requestLength - kReplyOffset);
    send.msg.data = request + kReplyOffset;

    if (::ioctl(m_hDevice, IPMICTL_SEND_COMMAND, &send) < 0) {
        response[2] = kCompletionSendFailed;
        return NUVIPMI_RESULT_EXCHANGE_FAILED;
    }

    for (unsigned int attempt = 1; attempt <= retryCount; ++attempt) {
        Wait wait = WaitForReply(m_hDevice);
        if (wait == Wait::Ended) {
            sleep_in_ms(retryInterval);
            continue;
        }
        if (wait == Wait::NotMarked) continue;

        struct ipmi_system_interface_addr from = {};
        struct ipmi_recv reply = {};
        reply.addr = reinterpret_cast<unsigned char*>(&from);
        reply.addr_len = sizeof(from);
        reply.msg.data = response + kReplyOffset;
        reply.msg.data_len = kReplyCapacity;

        if (::ioctl(m_hDevice, IPMICTL_RECEIVE_MSG_TRUNC, &reply) < 0) {
            if (errno != EMSGSIZE) {
                sleep_in_ms(retryInterval);
                continue;
            }
            // An oversized late reply to an earlier request says nothing
            // about this one.
            if (reply.msgid != messageId) continue;
            response[0] = reply.msg.netfn;
            response[1] = reply.msg.cmd;
            response[2] = kCompletionReplyTooLong;
            return NUVIPMI_RESULT_EXCHANGE_FAILED;
        }
        if (reply.msgid != messageId)
            continue;  // a late reply to an earlier request on this handle
        response[0] = reply.msg.netfn;
        response[1] = reply.msg.cmd;
        const unsigned int received = std::min<unsigned int>(reply.msg.data_len, kReplyCapacity);
        command.SetResponseBufferLength(received + kReplyOffset);
        return NUVIPMI_RESULT_SUCCESS;
    }
    return NUVIPMI_RESULT_EXCHANGE_FAILED;
}

unsigned int IPMIProcessor::ExecuteCommand(CNUVIPMICommandData& command)
{
    const unsigned int retryCount = command.GetRetryCount();
    const unsigned int retryInterval = command.GetRetryInterval();
    unsigned int runsLeft = retryCount > 0 ? retryCount - 1 : 0;
    for (;;) {
        unsigned int result = Process(command);
        if (result != NUVIPMI_RESULT_SUCCESS) return result;
        const unsigned char* code = command.GetResponseBufferData(2);
        if (code == nullptr || IsFinalCompletionCode(*code)) return NUVIPMI_RESULT_SUCCESS;
        sleep_in_ms(retryInterval);
        if (runsLeft == 0) return NUVIPMI_RESULT_SUCCESS;
        --runsLeft;
    }
}
