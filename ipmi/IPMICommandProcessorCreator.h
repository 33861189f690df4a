// Makes the command processor of a new session.
#ifndef NUV_IPMI_IPMICOMMANDPROCESSORCREATOR_H
#define NUV_IPMI_IPMICOMMANDPROCESSORCREATOR_H

#include "IIPMICommandProcessor.h"

class IPMICommandProcessorCreator {
public:
    // A new processor with the device open (the caller owns it), or null
    // when no device path could be opened.
    static IIPMICommandProcessor* Create();
};

#endif
