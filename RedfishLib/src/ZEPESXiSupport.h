// Helpers shared by the ESXi host daemon hand-off and the virtual-switch
// commands: the host-side address of the USB network link and the reading
// of the daemon's completion file.
#ifndef ZEP_ESXI_SUPPORT_H
#define ZEP_ESXI_SUPPORT_H

#include <string>

// The host's address on the USB network link: the controller's address with
// its last octet plus one ("169.254.0.1" gives "169.254.0.2").
//
// |controller| must be a dotted-decimal IPv4 address (four numbers 0-255 of
// one to three digits, no sign, no blanks, no leading zeros) whose last
// octet is at most 253, so that the host address stays a unicast address of
// the link's /24 network. Anything else is false and |host| is untouched:
// the text goes into a shell command and into the daemon's request.
bool ZEPESXiHostAddress(const std::string& controller, std::string* host);

// What the daemon's completion file says.
enum ZEPDaemonCompletion {
    ZEP_DAEMON_STATUS = 0,  // a status word was read into |status|
    ZEP_DAEMON_NO_WORD,     // the file holds nothing but blanks (yet)
    ZEP_DAEMON_UNREADABLE,  // cannot be opened or read, or its first word is
                            // not a decimal number of at most two characters
};

// Reads the first blank-delimited word of the completion file at |path|.
// Only ZEP_DAEMON_STATUS writes |status|.
ZEPDaemonCompletion ZEPReadDaemonCompletion(const char* path, long* status);

#endif
