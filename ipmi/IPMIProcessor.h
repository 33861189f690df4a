// The command processor on the Linux kernel's IPMI device.
#ifndef NUV_IPMI_IPMIPROCESSOR_H
#define NUV_IPMI_IPMIPROCESSOR_H

#include "IIPMICommandProcessor.h"

// Sleeps |milliseconds| with nanosleep and returns nanosleep's result (an
// interrupted pause is not resumed).
int sleep_in_ms(unsigned long long milliseconds);

// Owns one open descriptor of the IPMI device, used by one session's thread.
// Requests go to the controller over the system interface (BMC channel,
// LUN 0); each send takes the next process-wide message identifier
// (starting at 1), and only the reply carrying that identifier is accepted.
class IPMIProcessor : public IIPMICommandProcessor {
public:
    IPMIProcessor();
    ~IPMIProcessor() override;

    unsigned int ExecuteCommand(CNUVIPMICommandData& command) override;
    // Tries "/dev/ipmi0", "/dev/ipmi/0" and "/dev/ipmidev/0" in up to five
    // passes, one second apart; 0, or 320 when none opens.
    unsigned int Initialize() override;

    // One send and the wait for its reply; 0 or 320.
    unsigned int Process(CNUVIPMICommandData& command);
    // Closes the descriptor.
    void Release();

private:
    int m_hDevice;  // the open descriptor, or -1
};

#endif
