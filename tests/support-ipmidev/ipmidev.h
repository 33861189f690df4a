// The simulated kernel IPMI device of the test host.
//
// It stands at the open/ioctl/select/close boundary (through simhost's
// FakeDevice), so the library's real system calls run unchanged, and it
// behaves as the Linux IPMI device interface (linux/ipmi.h, ipmi_devintf)
// does for requests to the system interface:
//  * a device node at any of "/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0",
//    each present or absent; an absent node fails the open with ENOENT;
//  * IPMICTL_SEND_COMMAND checks the request as the driver does (address
//    length and type, BMC channel, LUN, request network function, message
//    length), copies it and hands it to the responder; the reply is queued
//    on the descriptor that sent the request and makes it readable;
//  * every reply carries IPMI_RESPONSE_RECV_TYPE, the request's system
//    interface address, the request's message identifier, the response
//    network function (the request's plus one), the command, and data that
//    start with the completion code; as the system-interface drivers do, an
//    answer without a completion code arrives as 0xFF (unspecified error) and
//    one longer than the driver's buffer arrives cut to kMaxReplyBytes with
//    0xC6 (truncated);
//  * IPMICTL_RECEIVE_MSG_TRUNC into a buffer too small copies what fits,
//    consumes the reply and fails with EMSGSIZE; IPMICTL_RECEIVE_MSG leaves
//    the reply queued and fails with EMSGSIZE; an empty queue gives EAGAIN;
//  * each open descriptor has its own reply queue; closing it drops it.
// Behind the device sits a scripted Responder, programmed per network
// function and command. Replies may be delayed on the virtual clock; a
// select of the library then ends when the reply arrives.
//
//   ipmidev::Device device;
//   device.Install();                  // all three nodes present
//   device.responder().Script(0x30, 0xCF, {ipmidev::Reply::Completion(0xC0),
//                                          ipmidev::Reply::Completion(0x00, {0x01})});
//   device.responder().SetNetFnHandler(0x30, [](const ipmidev::Request& r) {
//       return ipmidev::Reply::Completion(0x00, r.data);   // a command set
//   });
//   ... run the library ...
//   device.Requests();                 // what reached the controller
#ifndef ZEP_TESTS_IPMIDEV_H
#define ZEP_TESTS_IPMIDEV_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ipmidev {

using Bytes = std::vector<uint8_t>;

// The three device nodes, in the order the library tries them.
extern const char* const kIpmi0;       // "/dev/ipmi0"
extern const char* const kIpmiSlash0;  // "/dev/ipmi/0"
extern const char* const kIpmidev0;    // "/dev/ipmidev/0"
std::vector<std::string> AllNodes();

// Largest reply the kernel can deliver, from the completion code on
// (IPMI_MAX_MSG_LENGTH less network function and command).
constexpr size_t kMaxReplyBytes = 270;

// One request as the device received it.
struct Request {
    int fd = -1;
    std::string node;  // the path the descriptor was opened on
    long msgid = 0;
    int addrType = 0;
    int channel = 0;
    int lun = 0;
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    Bytes data;               // request data after network function and command
    double sentAt = 0;        // virtual clock at the send
    bool sendFailed = false;  // the responder failed this send
    // The two length fields of the library's request record behind the send,
    // as its caller filled them (Device::WatchRecords); -1 when not watched.
    long recordRequestLength = -1;
    long recordResponseLength = -1;
};

// What the controller does with one request.
struct Reply {
    enum class Kind {
        Respond,    // reply with |bytes| (completion code first)
        NoReply,    // accepted, never answered
        Late,       // answered only when the next request is sent on the same
                    // descriptor, ahead of that request's own reply
        SendFails,  // IPMICTL_SEND_COMMAND fails with |error|
    };
    Kind kind = Kind::Respond;
    Bytes bytes;
    int error = 0;
    double delay = 0;  // virtual seconds between the send and the reply

    static Reply Completion(uint8_t code, const Bytes& data = {});
    // Any bytes from the completion code on (0 to kMaxReplyBytes); no bytes
    // reach the library as the single completion code 0xFF.
    static Reply Raw(const Bytes& bytes);
    static Reply None();
    static Reply LateCompletion(uint8_t code, const Bytes& data = {});
    static Reply FailSend(int error = EIO);
    Reply After(double seconds) const;
};

using Handler = std::function<Reply(const Request&)>;

// The scripted controller behind the device. Answers a request, in this
// order: the next scripted reply for its network function and command; the
// handler registered for them; the handler registered for the network
// function; the fallback (by default completion code 0xC1, invalid command,
// as a controller answers an unknown command). Handlers run without any
// lock of the device held and may be called from several threads at once.
class Responder {
public:
    Responder();

    // Replies used one per request, in order, before any handler.
    void Script(uint8_t netfn, uint8_t cmd, const std::vector<Reply>& replies);
    // The same reply for every request to netfn/cmd.
    void Always(uint8_t netfn, uint8_t cmd, const Reply& reply);
    void SetHandler(uint8_t netfn, uint8_t cmd, Handler handler);
    // Every command of a network function without its own handler (a later
    // command set plugs in here, e.g. the controller's OEM commands).
    void SetNetFnHandler(uint8_t netfn, Handler handler);
    void SetFallback(Handler handler);
    void Clear();

    Reply Answer(const Request& request);

private:
    std::mutex mutex_;
    std::map<std::pair<uint8_t, uint8_t>, std::vector<Reply>> scripts_;
    std::map<std::pair<uint8_t, uint8_t>, Handler> handlers_;
    std::map<uint8_t, Handler> netfnHandlers_;
    Handler fallback_;
};

struct OpenAttempt {
    std::string path;
    int flags = 0;
    int fd = -1;  // -1 when the open failed
};

// The device. Install() takes over the IPMI device nodes of the simulated
// host (through simhost::SetOpenHook); the destructor gives them back.
// Descriptors the library still holds stay valid (their state outlives this
// object) and see no further replies.
class Device {
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Takes over the open of the three nodes; |present| nodes exist, the
    // others fail with ENOENT.
    void Install(const std::vector<std::string>& present = AllNodes());
    void SetPresent(const std::string& node, bool present);
    // The open of |node| fails with |error| (0 clears).
    void FailOpen(const std::string& node, int error);
    // Every request sent from now on also notes the length fields of the
    // _NUVIPMICommandData it came from. The library's IPMI layer sends the
    // request data straight from its caller's record (request byte 2 on), so
    // the record lies just before the data; turn this on only where every
    // request comes through that layer.
    void WatchRecords(bool on);

    Responder& responder();

    // ---- observation ----
    std::vector<Request> Requests() const;
    std::vector<OpenAttempt> OpenAttempts() const;
    std::vector<int> OpenDescriptors() const;  // currently open, in open order
    int OpensSucceeded() const;
    int Closes() const;
    size_t Queued(int fd) const;  // replies that have arrived on |fd|

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ipmidev

#endif
