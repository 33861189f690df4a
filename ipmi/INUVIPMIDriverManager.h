// Makes sure the kernel modules behind the IPMI device are loaded.
#ifndef NUV_IPMI_INUVIPMIDRIVERMANAGER_H
#define NUV_IPMI_INUVIPMIDRIVERMANAGER_H

class INUVIPMIDriverManager {
public:
    // 0 when IPMI access may go on, 1 when no module could be loaded.
    virtual unsigned int IsIPMIDriverAvailable() = 0;
    // Unloads what this object loaded; 0.
    virtual unsigned int ReleaseIPMIDriver() = 0;
    virtual ~INUVIPMIDriverManager() {}
};

#endif
