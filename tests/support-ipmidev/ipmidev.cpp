// The simulated kernel IPMI device: descriptors, reply queues and the
// driver's checks and copies.
#include "ipmidev.h"

#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "nuv_ipmi.h"
#include "simhost.h"

namespace ipmidev {

const char* const kIpmi0 = "/dev/ipmi0";
const char* const kIpmiSlash0 = "/dev/ipmi/0";
const char* const kIpmidev0 = "/dev/ipmidev/0";

// The constructor of Device marks each of these as absent, so a node added here is also covered by
// default.
std::vector<std::string> AllNodes()
{
    return {kIpmi0, kIpmiSlash0, kIpmidev0};
}

namespace {

// Virtual times closer than this count as equal (the clock sums doubles).
constexpr double kClockSlack = 1e-9;

// Follows the system call convention of -1 with the reason in errno, so ioctl results can be
// returned straight to the caller.
int Fail(int error)
{
    errno = error;
    return -1;
}

Bytes CheckedReply(uint8_t code, const Bytes& data)
{
    Bytes bytes;
    bytes.reserve(data.size() + 1);
    bytes.push_back(code);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The completion code counts towards the limit, so the data may hold at most kMaxReplyBytes -
    // 1 bytes.
    if (bytes.size() > kMaxReplyBytes)
        throw std::length_error("ipmidev: reply longer than the kernel can deliver");
    return bytes;
}

// A reply on its way to, or waiting in, a descriptor's queue.
struct Message {
    long msgid = 0;
    int addrType = 0;
    int channel = 0;
    int lun = 0;
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    Bytes data;
    // Absolute time in seconds on simhost's virtual clock, not a delay. Send sets it, and resets
    // it for a late reply when that is released.
    double due = 0;
};

struct Descriptor {
    std::string node;
    // Only this queue makes a descriptor readable. A reply gets here through Promote, and Receive
    // takes it from the front.
    std::deque<Message> queue;     // arrived, in arrival order
    std::deque<Message> inFlight;  // not yet arrived, by due time
    std::vector<Message> late;     // held until the next send
    bool signalled = false;        // the eventfd counter is set
};

}  // namespace

// Shared by the Device, the open hook and the Port of each descriptor, so it lives until the last
// of them lets go. The mutex guards everything here except the responder, which has its own lock.
struct Device::State {
    mutable std::mutex mutex;
    Responder responder;
    // A path without an entry is not simulated: the open hook passes it on to the real open.
    std::map<std::string, int> openErrors;  // node -> errno of its open (0: opens)
    std::map<int, Descriptor> descriptors;
    // Descriptors open at present, oldest first. The map above is sorted by number, which says
    // nothing about order because closed numbers are reused.
    std::vector<int> openOrder;
    std::vector<Request> requests;
    std::vector<OpenAttempt> opens;
    int closes = 0;
    bool detached = false;
    bool watchRecords = false;

    // Moves every reply whose time has come into the queue.
    void Promote(Descriptor& d)
    {
        const double now = simhost::SleptSeconds();
        // The list is sorted by due time, so the first reply that is not due ends the loop. The
        // slack matters when many sleeps are added up: ten waits of 0.1 sum to 0.9999999999999999,
        // and a reply due at 1.0 must still arrive.
        while (!d.inFlight.empty() && d.inFlight.front().due <= now + kClockSlack) {
            d.queue.push_back(std::move(d.inFlight.front()));
            d.inFlight.pop_front();
        }
    }

    // Keeps the descriptor's real eventfd readable exactly while a reply is
    // queued, so poll/epoll see what select sees.
    static void Sync(int fd, Descriptor& d)
    {
        // The flag keeps the counter at 0 or 1, so one read clears it and no read is tried on an
        // empty counter. It changes only after a full transfer, so a failed one is tried again at
        // the next call.
        if (!d.queue.empty() && !d.signalled) {
            uint64_t one = 1;
            if (write(fd, &one, sizeof(one)) == sizeof(one)) d.signalled = true;
        } else if (d.queue.empty() && d.signalled) {
            uint64_t value = 0;
            if (read(fd, &value, sizeof(value)) == sizeof(value)) d.signalled = false;
        }
    }

    static void Enqueue(Descriptor& d, Message m)
    {
        // upper_bound places a reply behind those with the same due time, so equal times keep
        // their sending order: a new 2 goes after both entries in 1, 2, 2.
        auto at = std::upper_bound(d.inFlight.begin(), d.inFlight.end(), m.due,
                                   [](double due, const Message& x) { return due < x.due; });
        d.inFlight.insert(at, std::move(m));
    }

    int Send(int fd, const ipmi_req* req);
    int Receive(int fd, ipmi_recv* rsp, bool truncate);
};

namespace {

// The object simhost holds for one descriptor. It shares the device state,
// so a descriptor stays valid after its Device is gone.
class Port : public simhost::FakeDevice {
public:
    explicit Port(std::shared_ptr<Device::State> state) : state_(std::move(state)) {}

    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        switch (request) {
            case IPMICTL_SEND_COMMAND:
                return state_->Send(fd, static_cast<const ipmi_req*>(arg));
            case IPMICTL_RECEIVE_MSG_TRUNC:
                return state_->Receive(fd, static_cast<ipmi_recv*>(arg), true);
            case IPMICTL_RECEIVE_MSG:
                return state_->Receive(fd, static_cast<ipmi_recv*>(arg), false);
            default:
                // The other requests of the interface are not simulated.
                return Fail(ENOTTY);
        }
    }

    // Moves due replies first, since the clock may have advanced since the last call without
    // anything touching this descriptor.
    bool Readable(int fd) override
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        auto it = state_->descriptors.find(fd);
        if (it == state_->descriptors.end()) return false;
        state_->Promote(it->second);
        Device::State::Sync(fd, it->second);
        return !it->second.queue.empty();
    }

    // With the clock at 3 and the first reply due at 5 this gives 2. Replies held as late do not
    // count, because time alone never delivers them. The result is kept from going below zero, as
    // a negative value means that nothing is on the way.
    double ReadyIn(int fd) override
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        auto it = state_->descriptors.find(fd);
        if (it == state_->descriptors.end()) return -1;
        state_->Promote(it->second);
        if (!it->second.queue.empty()) return 0;
        if (it->second.inFlight.empty()) return -1;
        return std::max(0.0, it->second.inFlight.front().due - simhost::SleptSeconds());
    }

    void Closed(int fd) override;

private:
    std::shared_ptr<Device::State> state_;
};

// Ports of open descriptors. Never destroyed, so a descriptor the library
// closes while the process ends still finds its port.
struct PortRegistry {
    std::mutex mutex;
    std::map<int, std::unique_ptr<Port>> ports;
};

PortRegistry& Registry()
{
    static PortRegistry* registry = new PortRegistry();
    return *registry;
}

void Port::Closed(int fd)
{
    {
        // Undelivered replies go away with the descriptor's entry. This lock is released before
        // the registry's is taken: the open hook holds the state lock while it takes the registry
        // lock, and nesting them the other way round could deadlock.
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->descriptors.erase(fd);
        state_->openOrder.erase(std::remove(state_->openOrder.begin(), state_->openOrder.end(), fd),
                                state_->openOrder.end());
        ++state_->closes;
    }
    // Declared outside the block below so that the Port is destroyed after the registry lock is
    // released. It may hold the last reference to the state, so the state lock must be gone by
    // then too.
    std::unique_ptr<Port> self;
    {
        std::lock_guard<std::mutex> guard(Registry().mutex);
        auto it = Registry().ports.find(fd);
        if (it != Registry().ports.end()) {
            self = std::move(it->second);
            Registry().ports.erase(it);
        }
    }
    // |self| (this object) goes away on return; nothing touches it after.
}

}  // namespace

// Checks the request, asks the responder for an answer and files that answer by its kind. A
// request refused by a check is not recorded; one that the responder makes fail is, with
// sendFailed set. The order of the checks decides which errno a request with several mistakes
// gets.
int Device::State::Send(int fd, const ipmi_req* req)
{
    if (req == nullptr) return Fail(EFAULT);
    // Comes before the copy, whose length it bounds.
    if (req->addr_len > sizeof(ipmi_addr)) return Fail(EINVAL);
    if (req->addr == nullptr) return Fail(EFAULT);
    ipmi_addr address;
    std::memset(&address, 0, sizeof(address));
    std::memcpy(&address, req->addr, req->addr_len);
    if (req->addr_len < sizeof(ipmi_system_interface_addr)) return Fail(EINVAL);
    // Only the system interface (the local controller) is simulated.
    if (address.addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE) return Fail(EINVAL);
    ipmi_system_interface_addr si;
    std::memcpy(&si, &address, sizeof(si));
    if (si.channel != IPMI_BMC_CHANNEL) return Fail(EINVAL);

    Request request;
    request.fd = fd;
    request.msgid = req->msgid;
    request.addrType = si.addr_type;
    request.channel = si.channel;
    request.lun = si.lun;
    request.netfn = req->msg.netfn;
    request.cmd = req->msg.cmd;
    // A null data pointer counts as no data, whatever data_len says.
    if (req->msg.data != nullptr) {
        if (req->msg.data_len > IPMI_MAX_MSG_LENGTH) return Fail(EMSGSIZE);
        request.data.assign(req->msg.data, req->msg.data + req->msg.data_len);
    }
    bool watch = false;
    {
        // Copies the flag out, so the lock is not held while the caller's record is read.
        std::lock_guard<std::mutex> guard(mutex);
        watch = watchRecords;
    }
    // Reads memory in front of the data pointer. While watching is on, each request with data must
    // therefore come from inside such a record.
    if (watch && req->msg.data != nullptr) {
        // The record whose request area holds these data from byte 2 on.
        const unsigned char* record = req->msg.data - 2 - offsetof(_NUVIPMICommandData, Request);
        uint32_t length = 0;
        // Copied as bytes, so the record need not be aligned for a 32-bit read.
        std::memcpy(&length, record + offsetof(_NUVIPMICommandData, RequestLength), sizeof(length));
        request.recordRequestLength = length;
        std::memcpy(&length, record + offsetof(_NUVIPMICommandData, ResponseLength),
                    sizeof(length));
        request.recordResponseLength = length;
    }
    // Responses may not be sent to the system interface.
    if (request.netfn & 1) return Fail(EINVAL);
    if (si.lun > 3) return Fail(EINVAL);
    // The driver keeps these to itself (it manages their sequence numbers).
    if (request.netfn == IPMI_NETFN_APP_REQUEST &&
        (request.cmd == IPMI_SEND_MSG_CMD || request.cmd == IPMI_GET_MSG_CMD ||
         request.cmd == IPMI_READ_EVENT_MSG_BUFFER_CMD))
        return Fail(EINVAL);
    // The two extra bytes stand for the network function and the command. With a limit of 272, 270
    // data bytes pass and 271 fail.
    if (request.data.size() + 2 > IPMI_MAX_MSG_LENGTH) return Fail(EMSGSIZE);

    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = descriptors.find(fd);
        if (it == descriptors.end()) return Fail(EBADF);
        request.node = it->second.node;
        // After the Device is destroyed, a send still succeeds and is recorded, but the responder
        // is not asked and no reply is queued.
        if (detached) {
            request.sentAt = simhost::SleptSeconds();
            requests.push_back(request);
            return 0;
        }
    }

    request.sentAt = simhost::SleptSeconds();
    // Runs without the state lock, so a handler may call methods of Device that take it. The
    // descriptor can be closed in the meantime, which is why it is looked up again below.
    Reply reply = responder.Answer(request);

    std::lock_guard<std::mutex> guard(mutex);
    auto it = descriptors.find(fd);
    if (it == descriptors.end()) return Fail(EBADF);
    Descriptor& d = it->second;
    // Returns before the late replies are released, so a failed send leaves them waiting for the
    // next one that succeeds.
    if (reply.kind == Reply::Kind::SendFails) {
        request.sendFailed = true;
        requests.push_back(request);
        return Fail(reply.error != 0 ? reply.error : EIO);
    }

    // Read again after the handler has run: if the handler advanced the clock, the reply's delay
    // counts from the new time, while sentAt keeps the old one.
    const double now = simhost::SleptSeconds();
    // Replies that came too late for their own request arrive now, ahead of
    // this request's reply.
    for (Message& m : d.late) {
        // Example: request A was answered late and B is sent at time 3 with no delay. Both replies
        // are due at 3, and A's is inserted first, so the caller reads A's reply before B's and
        // has to tell them apart by msgid.
        m.due = now;
        Enqueue(d, std::move(m));
    }
    d.late.clear();

    Message m;
    m.msgid = request.msgid;
    m.addrType = request.addrType;
    m.channel = request.channel;
    m.lun = request.lun;
    // A response carries the request's network function plus one; requests are even and responses
    // odd, so 6 is answered with 7.
    m.netfn = static_cast<uint8_t>(request.netfn + 1);
    m.cmd = request.cmd;
    m.data = std::move(reply.bytes);
    // The system-interface drivers always deliver a completion code, and
    // mark an answer that overflowed their buffer.
    if (m.data.empty()) {
        m.data.push_back(IPMI_ERR_UNSPECIFIED);
    } else if (m.data.size() > kMaxReplyBytes) {
        // Reply::Completion and Reply::Raw already refuse such lengths, so this handles a handler
        // that filled the bytes itself. The first byte is the completion code and is overwritten
        // to show the cut.
        m.data.resize(kMaxReplyBytes);
        m.data[0] = IPMI_ERR_MSG_TRUNCATED;
    }
    m.due = now + std::max(0.0, reply.delay);
    // For a reply of kind NoReply neither branch applies: the message is dropped, yet the request
    // is recorded and the send succeeds.
    if (reply.kind == Reply::Kind::Respond)
        Enqueue(d, std::move(m));
    else if (reply.kind == Reply::Kind::Late)
        d.late.push_back(std::move(m));

    requests.push_back(std::move(request));
    // Makes a reply without delay readable by the time the send returns.
    Promote(d);
    Sync(fd, d);
    return 0;
}

// Takes at most one message and never blocks; an empty queue gives EAGAIN. The bad descriptor is
// reported first, then the null argument, then the empty queue.
int Device::State::Receive(int fd, ipmi_recv* rsp, bool truncate)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = descriptors.find(fd);
    if (it == descriptors.end()) return Fail(EBADF);
    Descriptor& d = it->second;
    Promote(d);
    if (rsp == nullptr) return Fail(EFAULT);
    if (d.queue.empty()) return Fail(EAGAIN);

    // The driver fills its own copy and writes it back only when the
    // message is taken; on the other errors the message stays first.
    ipmi_recv out = *rsp;
    // Refers into the queue, so everything has to be copied out before pop_front below.
    const Message& m = d.queue.front();
    const unsigned int addrLen = sizeof(ipmi_system_interface_addr);
    // On entry addr_len is the room the caller offers; on return it is the size written.
    if (out.addr_len < addrLen) return Fail(EINVAL);
    if (out.addr == nullptr) return Fail(EFAULT);
    ipmi_system_interface_addr from;
    std::memset(&from, 0, sizeof(from));
    from.addr_type = m.addrType;
    from.channel = static_cast<short>(m.channel);
    from.lun = static_cast<unsigned char>(m.lun);
    std::memcpy(out.addr, &from, addrLen);
    out.addr_len = addrLen;
    out.recv_type = IPMI_RESPONSE_RECV_TYPE;
    out.msgid = m.msgid;
    out.msg.netfn = m.netfn;
    out.msg.cmd = m.cmd;

    int result = 0;
    if (!m.data.empty()) {
        size_t n = m.data.size();
        // Take a reply of 10 bytes and a buffer of 4. Without truncate the call fails and the
        // message stays queued. With truncate 4 bytes are copied, data_len becomes 4 and the
        // message is removed, but the call still returns -1 with EMSGSIZE to report the loss.
        if (out.msg.data_len < n) {
            if (!truncate) return Fail(EMSGSIZE);
            result = EMSGSIZE;
            n = out.msg.data_len;
        }
        // A null buffer is accepted when nothing is to be copied, as in a truncating read with
        // data_len 0.
        if (n > 0 && out.msg.data == nullptr) return Fail(EFAULT);
        if (n > 0) std::memcpy(out.msg.data, m.data.data(), n);
        out.msg.data_len = static_cast<unsigned short>(n);
    } else {
        out.msg.data_len = 0;
    }
    *rsp = out;
    d.queue.pop_front();
    // Taking the last message must also clear the eventfd, or poll would go on reporting the
    // descriptor as readable.
    Sync(fd, d);
    return result != 0 ? Fail(result) : 0;
}

// ---- Reply ------------------------------------------------------------------

Reply Reply::Completion(uint8_t code, const Bytes& data)
{
    Reply r;
    r.bytes = CheckedReply(code, data);
    return r;
}

// Takes the bytes as they are, the first one standing where the completion code belongs. An empty
// list is allowed here; Send turns it into a single IPMI_ERR_UNSPECIFIED byte.
Reply Reply::Raw(const Bytes& bytes)
{
    if (bytes.size() > kMaxReplyBytes)
        throw std::length_error("ipmidev: reply longer than the kernel can deliver");
    Reply r;
    r.bytes = bytes;
    return r;
}

// The send succeeds but nothing ever arrives, which lets a test drive the caller into its
// time-out.
Reply Reply::None()
{
    Reply r;
    r.kind = Kind::NoReply;
    return r;
}

// Held back until the next successful send on the same descriptor; if that descriptor is closed
// first, the reply is lost.
Reply Reply::LateCompletion(uint8_t code, const Bytes& data)
{
    Reply r = Completion(code, data);
    r.kind = Kind::Late;
    return r;
}

// No message is queued, and the ioctl returns -1 with this errno. An error of 0 is reported as
// EIO.
Reply Reply::FailSend(int error)
{
    Reply r;
    r.kind = Kind::SendFails;
    r.error = error;
    return r;
}

// Works on a copy, so a stored reply can be reused with different delays. The delay counts from
// the send. It has no effect on a late reply, whose due time is replaced when it is released.
Reply Reply::After(double seconds) const
{
    Reply r = *this;
    r.delay = seconds;
    return r;
}

// ---- Responder --------------------------------------------------------------

Responder::Responder()
{
    Clear();
}

// Appends to what is still unused, so several calls build one sequence. Each matching request
// consumes one entry.
void Responder::Script(uint8_t netfn, uint8_t cmd, const std::vector<Reply>& replies)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto& script = scripts_[{netfn, cmd}];
    script.insert(script.end(), replies.begin(), replies.end());
}

// Replaces an earlier handler for the same pair, but scripted replies that are still waiting are
// used up first.
void Responder::Always(uint8_t netfn, uint8_t cmd, const Reply& reply)
{
    SetHandler(netfn, cmd, [reply](const Request&) { return reply; });
}

void Responder::SetHandler(uint8_t netfn, uint8_t cmd, Handler handler)
{
    std::lock_guard<std::mutex> guard(mutex_);
    handlers_[{netfn, cmd}] = std::move(handler);
}

void Responder::SetNetFnHandler(uint8_t netfn, Handler handler)
{
    std::lock_guard<std::mutex> guard(mutex_);
    netfnHandlers_[netfn] = std::move(handler);
}

// Passing an empty handler is allowed: Answer then replies with the invalid command code itself.
void Responder::SetFallback(Handler handler)
{
    std::lock_guard<std::mutex> guard(mutex_);
    fallback_ = std::move(handler);
}

// Also drops unused scripted replies and restores the default fallback. The constructor relies on
// it for the initial state.
void Responder::Clear()
{
    std::lock_guard<std::mutex> guard(mutex_);
    scripts_.clear();
    handlers_.clear();
    netfnHandlers_.clear();
    fallback_ = [](const Request&) { return Reply::Completion(IPMI_INVALID_CMD_COMPLETION_CODE); };
}

// Tries the script first, then the handler for the exact command, then the one for the network
// function, then the fallback. With two scripted replies and an Always for the same command,
// requests 1 and 2 get the script and request 3 gets the fixed reply.
Reply Responder::Answer(const Request& request)
{
    // The handler is copied out and called after the lock is released, so it may itself add
    // scripts or replace handlers, even its own entry.
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::pair<uint8_t, uint8_t> key(request.netfn, request.cmd);
        auto script = scripts_.find(key);
        if (script != scripts_.end() && !script->second.empty()) {
            Reply reply = script->second.front();
            script->second.erase(script->second.begin());
            return reply;
        }
        // An entry holding an empty handler still wins over the network function's handler, and
        // the request is then answered with the invalid command code.
        auto exact = handlers_.find(key);
        auto family = netfnHandlers_.find(request.netfn);
        if (exact != handlers_.end())
            handler = exact->second;
        else if (family != netfnHandlers_.end())
            handler = family->second;
        else
            handler = fallback_;
    }
    return handler ? handler(request) : Reply::Completion(IPMI_INVALID_CMD_COMPLETION_CODE);
}

// ---- Device -----------------------------------------------------------------

Device::Device() : state_(std::make_shared<State>())
{
    // Known nodes start out as missing. Once the hook is installed, opening one fails with ENOENT
    // and does not reach a real device of the machine.
    for (const std::string& node : AllNodes()) state_->openErrors[node] = ENOENT;
}

// Removes the hook first, so no new descriptor joins a state that is being detached. Descriptors
// still open keep working through their own reference to the state.
Device::~Device()
{
    simhost::SetOpenHook(nullptr);
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->detached = true;
}

Responder& Device::responder()
{
    return state_->responder;
}

// Makes the given nodes openable and starts taking over the library's opens. The hook captures the
// shared state and not the Device, so it holds no pointer to this object.
void Device::Install(const std::vector<std::string>& present)
{
    for (const std::string& node : present) SetPresent(node, true);
    std::shared_ptr<State> state = state_;
    simhost::SetOpenHook([state](const char* path, int flags) -> int {
        // A result of -2 lets the real open run, here and for paths that are not simulated.
        if (path == nullptr) return -2;
        std::unique_lock<std::mutex> lock(state->mutex);
        auto node = state->openErrors.find(path);
        if (node == state->openErrors.end()) return -2;
        OpenAttempt attempt;
        attempt.path = path;
        attempt.flags = flags;
        if (node->second != 0) {
            state->opens.push_back(attempt);
            errno = node->second;
            return -1;
        }
        // Owned locally until the registry takes it over, so it is freed if no descriptor can be
        // made.
        auto port = std::make_unique<Port>(state);
        int fd = simhost::AdoptDescriptor(port.get());
        if (fd < 0) {
            // Saved because recording the attempt allocates memory, which may change errno.
            int error = errno;
            state->opens.push_back(attempt);
            errno = error;
            return -1;
        }
        {
            std::lock_guard<std::mutex> guard(Registry().mutex);
            Registry().ports[fd] = std::move(port);
        }
        // Creates a fresh entry. Closed erased any former one, so a reused number starts without
        // old replies.
        state->descriptors[fd].node = path;
        state->openOrder.push_back(fd);
        // Set for a successful open only; OpensSucceeded counts the attempts by it.
        attempt.fd = fd;
        state->opens.push_back(attempt);
        return fd;
    });
}

// Overwrites any error set by FailOpen. Descriptors that are already open are not affected.
void Device::SetPresent(const std::string& node, bool present)
{
    FailOpen(node, present ? 0 : ENOENT);
}

// Turn this on only while requests with data come from such records, because Send then reads the
// length fields in front of the data.
void Device::WatchRecords(bool on)
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->watchRecords = on;
}

void Device::FailOpen(const std::string& node, int error)
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    // A path that was not simulated before becomes so from here on; an error of 0 makes its opens
    // succeed.
    state_->openErrors[node] = error;
}

std::vector<Request> Device::Requests() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on sending.
    return state_->requests;
}

std::vector<OpenAttempt> Device::OpenAttempts() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->opens;
}

std::vector<int> Device::OpenDescriptors() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->openOrder;
}

int Device::OpensSucceeded() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return static_cast<int>(std::count_if(state_->opens.begin(), state_->opens.end(),
                                          [](const OpenAttempt& a) { return a.fd >= 0; }));
}

int Device::Closes() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->closes;
}

size_t Device::Queued(int fd) const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    auto it = state_->descriptors.find(fd);
    if (it == state_->descriptors.end()) return 0;
    // Moves due replies first, so the count fits the current virtual time. Replies still in flight
    // or held as late are not counted, and an unknown descriptor gives 0.
    state_->Promote(it->second);
    return it->second.queue.size();
}

}  // namespace ipmidev
