// Where the retry settings of the IPMI access library can come from.
#ifndef NUV_IPMI_INUVIPMICONFIGURATION_H
#define NUV_IPMI_INUVIPMICONFIGURATION_H

#include "nuv_base.h"

class INUVIPMIConfiguration {
public:
    // True when the settings are available.
    virtual bool Initialize() = 0;
    // True, and |*value| set, when |key| has a value.
    virtual bool GetConfigInt(const NUVString& key, int* value) = 0;
    virtual void SetConfigurationFileName(NUVString fileName) = 0;

protected:
    // Not deleted through this interface.
    ~INUVIPMIConfiguration() {}
};

#endif
