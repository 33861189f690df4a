// Test support for the demo: a stand-in for the kernel IPMI device in an
// ordinary program's process, loaded with LD_PRELOAD. It never belongs in
// the library or in a product.
//
//   LD_PRELOAD=build/tests/extra-ipmipreload/libzep-ipmi-preload.so
//   ZEP_DEMO_OEM_KIND=2 ZEP_DEMO_OEM_TOKEN_FILE=/path/token  program ...
//
// An open of "/dev/ipmi0", "/dev/ipmi/0" or "/dev/ipmidev/0" gives a
// descriptor (the read end of a pipe, so select and poll work unchanged)
// whose IPMICTL_SEND_COMMAND requests are answered by the simulated
// controller's OEM model (the same model the tests use), of the kind named
// by ZEP_DEMO_OEM_KIND (1 kMOTE, 2 OpenBMC-based) and handing out the token
// from the first line of ZEP_DEMO_OEM_TOKEN_FILE, the file the simulated
// controller's HTTPS side (zep-simbmc --token-file) reads its accepted token
// from. IPMICTL_RECEIVE_MSG_TRUNC delivers the replies in order. Every other
// open, ioctl and close goes to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "oem_controller.h"

namespace {

struct PendingReply {
    long msgid;
    ipmi_system_interface_addr addr;
    uint8_t netfn;
    uint8_t cmd;
    ipmidev::Bytes bytes;  // from the completion code on
};

struct Descriptor {
    int writeEnd = -1;
    std::deque<PendingReply> replies;
};

std::mutex g_mutex;
std::map<int, Descriptor>* g_descriptors = nullptr;  // read end -> state
ipmidev::OemController* g_model = nullptr;

ipmidev::OemController& Model()
{
    if (g_model == nullptr) {
        const char* kind = std::getenv("ZEP_DEMO_OEM_KIND");
        g_model = new ipmidev::OemController(kind != nullptr && std::strcmp(kind, "2") == 0
                                                 ? ipmidev::OemController::Kind::OpenBmc
                                                 : ipmidev::OemController::Kind::Kmote);
        const char* tokenFile = std::getenv("ZEP_DEMO_OEM_TOKEN_FILE");
        std::string token;
        if (tokenFile != nullptr) {
            std::ifstream in(tokenFile);
            std::getline(in, token);
        }
        g_model->SetToken(token);
        g_descriptors = new std::map<int, Descriptor>();
    }
    return *g_model;
}

bool IsIpmiNode(const char* path)
{
    return path != nullptr &&
           (std::strcmp(path, "/dev/ipmi0") == 0 || std::strcmp(path, "/dev/ipmi/0") == 0 ||
            std::strcmp(path, "/dev/ipmidev/0") == 0);
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int OpenDevice(int flags)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    if ((flags & O_NONBLOCK) != 0) fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::lock_guard<std::mutex> lock(g_mutex);
    Model();
    Descriptor d;
    d.writeEnd = ends[1];
    (*g_descriptors)[ends[0]] = std::move(d);
    return ends[0];
}

int Send(Descriptor& d, const ipmi_req* req)
{
    if (req == nullptr || req->addr == nullptr ||
        req->addr_len < static_cast<int>(sizeof(ipmi_system_interface_addr)))
        return EINVAL;
    ipmi_system_interface_addr addr;
    std::memcpy(&addr, req->addr, sizeof(addr));
    if (addr.addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE || addr.channel != IPMI_BMC_CHANNEL)
        return EINVAL;
    if (req->msg.data_len > IPMI_MAX_MSG_LENGTH) return EMSGSIZE;
    ipmidev::Bytes data;
    if (req->msg.data_len > 0 && req->msg.data != nullptr)
        data.assign(req->msg.data, req->msg.data + req->msg.data_len);

    PendingReply reply;
    reply.msgid = req->msgid;
    reply.addr = addr;
    reply.netfn = static_cast<uint8_t>(req->msg.netfn + 1);
    reply.cmd = req->msg.cmd;
    if (req->msg.netfn == 0x30) {
        const ipmidev::OemAnswer answer = Model().Handle(req->msg.cmd, data);
        if (answer.kind == ipmidev::OemFault::Kind::SendFails) return EIO;
        if (answer.kind == ipmidev::OemFault::Kind::NoReply) return 0;
        reply.bytes = answer.bytes;
    } else {
        reply.bytes = {0xC1};  // not a command of this controller
    }
    if (reply.bytes.empty()) reply.bytes = {0xFF};
    d.replies.push_back(reply);
    const char token = 'r';
    if (write(d.writeEnd, &token, 1) != 1) return EIO;
    return 0;
}

int Receive(int fd, Descriptor& d, ipmi_recv* recv)
{
    if (recv == nullptr) return EFAULT;
    if (d.replies.empty()) return EAGAIN;
    PendingReply reply = d.replies.front();
    d.replies.pop_front();
    char token;
    if (read(fd, &token, 1) != 1) return EIO;
    recv->recv_type = IPMI_RESPONSE_RECV_TYPE;
    if (recv->addr != nullptr && recv->addr_len >= static_cast<int>(sizeof(reply.addr))) {
        std::memcpy(recv->addr, &reply.addr, sizeof(reply.addr));
        recv->addr_len = sizeof(reply.addr);
    }
    recv->msgid = reply.msgid;
    recv->msg.netfn = reply.netfn;
    recv->msg.cmd = reply.cmd;
    const size_t room = recv->msg.data_len;
    const size_t n = reply.bytes.size() < room ? reply.bytes.size() : room;
    if (recv->msg.data != nullptr && n > 0) std::memcpy(recv->msg.data, reply.bytes.data(), n);
    recv->msg.data_len = static_cast<unsigned short>(n);
    return n < reply.bytes.size() ? EMSGSIZE : 0;
}

typedef int (*OpenFn)(const char*, int, ...);

// The mode argument of an open call: it is there only when the flags
// create a file.
mode_t ModeArgument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int OpenCommon(OpenFn next, const char* path, int flags, mode_t mode)
{
    if (IsIpmiNode(path)) return OpenDevice(flags);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    static OpenFn next = Next<OpenFn>("open");
    return OpenCommon(next, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    static OpenFn next = Next<OpenFn>("open64");
    return OpenCommon(next, path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_descriptors != nullptr) {
            auto it = g_descriptors->find(fd);
            if (it != g_descriptors->end()) {
                int error = ENOTTY;
                if (request == IPMICTL_SEND_COMMAND)
                    error = Send(it->second, static_cast<ipmi_req*>(argument));
                else if (request == IPMICTL_RECEIVE_MSG_TRUNC)
                    error = Receive(fd, it->second, static_cast<ipmi_recv*>(argument));
                if (error == 0) return 0;
                errno = error;
                return -1;
            }
        }
    }
    typedef int (*IoctlFn)(int, unsigned long, ...);
    static IoctlFn next = Next<IoctlFn>("ioctl");
    return next(fd, request, argument);
}

int close(int fd)
{
    typedef int (*CloseFn)(int);
    static CloseFn next = Next<CloseFn>("close");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_descriptors != nullptr) {
            auto it = g_descriptors->find(fd);
            if (it != g_descriptors->end()) {
                next(it->second.writeEnd);
                g_descriptors->erase(it);
            }
        }
    }
    return next(fd);
}

}  // extern "C"
