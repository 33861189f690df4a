// A command processor: runs the exchanges of one session with the device.
#ifndef NUV_IPMI_IIPMICOMMANDPROCESSOR_H
#define NUV_IPMI_IIPMICOMMANDPROCESSOR_H

#include "CNUVIPMICommandData.h"

class IIPMICommandProcessor {
public:
    virtual ~IIPMICommandProcessor() {}
    // One whole exchange, repeated while the completion code is not final.
    virtual unsigned int ExecuteCommand(CNUVIPMICommandData& command) = 0;
    // Opens the device; 0 on success.
    virtual unsigned int Initialize() = 0;
};

#endif
