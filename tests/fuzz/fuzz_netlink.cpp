// One netlink datagram of any length and content, as the Linux USB channel
// reads it while it waits for the controller's new link. The input goes as
// one datagram through an AF_UNIX socket pair to getkMOTENicIndex, which
// copies what it received into a buffer of exactly that size, so a read past
// the datagram is caught. The result is checked against a walk of the same
// datagram by the rules of the format: a pick is an RTM_NEWLINK message that
// lies wholly inside the datagram, carries a whole ifinfomsg and names an
// existing interface; the last pick sets the index.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ZEPImplUsbnicInterface.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kBufferBytes = 4096;

bool Exists(int index)
{
    char name[IF_NAMESIZE];
    return index > 0 && if_indextoname(static_cast<unsigned>(index), name) != nullptr;
}

// The index the datagram should yield, or -1 for none.
int Expected(const uint8_t* data, size_t size)
{
    int picked = -1;
    size_t offset = 0;
    while (size - offset >= NLMSG_HDRLEN) {
        struct nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof(header));
        const size_t length = header.nlmsg_len;
        if (length < NLMSG_HDRLEN || length > size - offset) break;
        if (header.nlmsg_type == RTM_NEWLINK && length >= NLMSG_LENGTH(sizeof(struct ifinfomsg))) {
            struct ifinfomsg info;
            std::memcpy(&info, data + offset + NLMSG_HDRLEN, sizeof(info));
            if (Exists(info.ifi_index)) picked = info.ifi_index;
        }
        const size_t step = NLMSG_ALIGN(length);
        if (step >= size - offset) break;
        offset += step;
    }
    return picked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    // A datagram larger than the channel's buffer arrives cut to it.
    const ssize_t sent = send(pair[1], data, size, 0);
    if (sent != static_cast<ssize_t>(size)) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }

    ZEPImplUsbnicInterface usbnic(nullptr);
    const int untouched = -7;
    int index = untouched;
    const int rc = usbnic.getkMOTENicIndex(pair[0], &index);
    close(pair[0]);
    close(pair[1]);

    const size_t received = size < kBufferBytes ? size : kBufferBytes;
    const int expected = Expected(data, received);
    if (expected < 0) {
        FUZZ_CHECK(rc == ZEP_ERR_HOST_NETWORK);
        FUZZ_CHECK(index == untouched);
    } else {
        FUZZ_CHECK(rc == 0);
        FUZZ_CHECK(index == expected);
    }
    return 0;
}
