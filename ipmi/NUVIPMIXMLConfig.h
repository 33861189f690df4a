// The optional XML file with the retry settings of the IPMI access library.
#ifndef NUV_IPMI_NUVIPMIXMLCONFIG_H
#define NUV_IPMI_NUVIPMIXMLCONFIG_H

#include "INUVIPMIConfiguration.h"

struct _xmlDoc;
struct _xmlNode;

// Reads a file of this shape (element names at the first two levels are
// free; the attribute name="Default" is matched exactly):
//   <Root>
//     <Group name="Default">
//       <Settings name="Default">
//         <RetryCount>3</RetryCount>
//         ...
// The file name is taken relative to the working directory. The file is
// parsed by the first Initialize that finds it and kept for the life of the
// object; later changes of the file or of the name are not seen. The object
// has no lock: callers serialise its first reading.
class NUVIPMIXMLConfig : public INUVIPMIConfiguration {
public:
    explicit NUVIPMIXMLConfig(NUVString fileName);

    bool Initialize() override;
    // Value of the first child element named |key| of the default node, read
    // as a decimal number the way strtol does (leading blanks and a sign
    // allowed, stops at the first non-digit, no digits gives 0).
    bool GetConfigInt(const NUVString& key, int* value) override;
    void SetConfigurationFileName(NUVString fileName) override;
    // Frees the parsed document with the object.
    virtual ~NUVIPMIXMLConfig();
    // Frees the parsed document; the object then reads the file anew.
    virtual bool Release();

    // The second-level element carrying name="Default", or null.
    _xmlNode* GetDefaultConfigNode();

private:
    NUVString m_fileName;
    bool m_bInitialized;
    _xmlDoc* m_pDocument;
    _xmlNode* m_pDefaultNode;
};

#endif
