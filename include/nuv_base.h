// Base utility classes of libzepredfish: the UTF-16 string, the mutex
// wrapper, operating-system identification, time and GUID values, the file
// object, the file utilities and the levelled two-file logger.
#ifndef NUV_BASE_H
#define NUV_BASE_H

#include <pthread.h>

#include <cstdio>
#include <ios>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// NUVString: a string of UTF-16 code units. Positions and lengths count
// units. Text enters from UTF-8 (the byte constructor with NUV_ENCODING_UTF8)
// and leaves as UTF-8 (GetUTF8String). Units are stored as they are: lone
// surrogates and NUL units are carried unchanged.
// ---------------------------------------------------------------------------
class NUVString : public std::basic_string<unsigned short> {
public:
    // How the byte constructor reads its bytes.
    enum NUVCharEncodingType {
        NUV_ENCODING_BYTES = 0,  // one unit per byte (bytes 0x80-0xFF become U+0080-U+00FF)
        NUV_ENCODING_UTF8 = 1    // UTF-8
    };

    NUVString();
    // A null |text| gives an empty string; so does any encoding other than
    // the two above.
    NUVString(const char* text, NUVCharEncodingType encoding);
    // One unit per wide character, holding its low 16 bits.
    NUVString(const wchar_t* text);
    // All units, NUL units included.
    NUVString(const std::basic_string<unsigned short>& units);
    // Copies the units up to (not including) the first NUL unit.
    NUVString(const NUVString& other);
    // Copies all units, NUL units included.
    NUVString& operator=(const NUVString& other);
    virtual ~NUVString();

    std::string GetUTF8String() const;
    std::wstring GetWstring() const;
    // Copies the UTF-8 form and a terminating NUL into |buffer|, whose
    // capacity in bytes is |size| on entry; on success |size| becomes the
    // length of the UTF-8 form and the result is 0. The result is 1, and
    // nothing is written, for a null buffer, a zero capacity or a capacity
    // too small for the text and its NUL.
    int GetCString(char* buffer, unsigned long& size) const;

    // Reads one unsigned 32-bit number in the base |manipulator| selects
    // (std::hex, std::dec, std::oct); 0 when none can be read.
    unsigned int GetIntValue(std::ios_base& (*manipulator)(std::ios_base&)) const;
    double GetDoubleValue() const;

    static size_type GetNPos();

    bool ContainsAny(const NUVString& set, unsigned int start) const;
    // Throws std::out_of_range ("basic_string::substr") for a position
    // beyond the length of a non-empty string.
    NUVString SubString(unsigned long position, unsigned long count) const;
    // Appends the non-empty pieces between delimiter characters; false only
    // for an empty delimiter set.
    bool SubStrings(const NUVString& delimiters, std::vector<NUVString>& pieces) const;
    NUVString& ReplaceAll(const NUVString& from, const NUVString& to);
    NUVString TrimWhiteSpaces(const NUVString& set) const;
    bool ContainsSpecialCharacters() const;
    bool IsPermissableFileName() const;

    // Number appending; every form returns 0.
    int AppendNumber(int value, const NUVString& format);
    int AppendNumber(int value);
    int AppendUNumber(unsigned int value);
    int AppendNumber(long long value, const NUVString& format);
    int AppendNumber(long long value);
    int AppendUNumber(unsigned long long value);
};

bool operator==(const wchar_t* text, const NUVString& s);
bool operator==(const NUVString& s, const wchar_t* text);
bool operator==(const char* text, const NUVString& s);
bool operator==(const NUVString& s, const char* text);
NUVString& operator+=(NUVString& s, const char* text);
NUVString operator+(const wchar_t* text, const NUVString& s);
NUVString operator+(const char* text, const NUVString& s);
NUVString operator+(const NUVString& s, const wchar_t* text);
NUVString operator+(const NUVString& s, const char* text);

// ---------------------------------------------------------------------------
// NUVLock: a plain, process-local, non-recursive mutex.
// ---------------------------------------------------------------------------
class NUVLock {
public:
    NUVLock();
    ~NUVLock();
    NUVLock(const NUVLock&) = delete;
    NUVLock& operator=(const NUVLock&) = delete;

    bool Lock();
    bool Unlock();

private:
    pthread_mutex_t mMutex;
};

// ---------------------------------------------------------------------------
// Operating-system identification.
// ---------------------------------------------------------------------------

// The system name that uname reports on VMware ESXi ("VMkernel"); compared
// without regard to case each time the detection runs.
extern const char* szESXiKernel;

// An abstract description of the operating system.
class NUVOperatingSystemVersion {
public:
    // Operating-system name codes (mOSName).
    enum { NUV_OS_OTHER = 0, NUV_OS_VMWARE_ESX = 18, NUV_OS_VMWARE_ESXI = 19 };

    NUVOperatingSystemVersion();
    virtual ~NUVOperatingSystemVersion();
    virtual NUVString GetVersion() = 0;
    virtual int Initialize() = 0;

    unsigned int mOSName;
    unsigned int mOSArch;
    unsigned int mOSType;
    unsigned int mOSVendorName;
    NUVString mOSText;
    int mMajor;
    int mMinor;
    int mBuild;
    int mRevision;
};

// The Linux description: recognises VMware ESX by the first line of its
// release file and VMware ESXi by the uname system name.
class NUVLXOperatingSystemVersion : public NUVOperatingSystemVersion {
public:
    NUVLXOperatingSystemVersion();
    ~NUVLXOperatingSystemVersion() override;
    // "major.minor.build.revision-suffix".
    NUVString GetVersion() override;
    // Runs the detection; returns 0.
    int Initialize() override;
    NUVString GetVendorVersion();

    NUVString mVersionSuffix;
    NUVString mVendorVersion;
};

// Owns one operating-system description, created and detected by the first
// Initialize. The code getters answer 0 before Initialize.
class NUVEnvironmentInfo {
public:
    NUVEnvironmentInfo();
    ~NUVEnvironmentInfo();
    NUVEnvironmentInfo(const NUVEnvironmentInfo&) = delete;
    NUVEnvironmentInfo& operator=(const NUVEnvironmentInfo&) = delete;

    bool Initialize();
    unsigned int GetOSName() const;
    unsigned int GetOSArch() const;
    unsigned int GetOSType() const;
    unsigned int GetOSVendorName() const;
    // Null before Initialize; owned by this object.
    NUVOperatingSystemVersion* GetOSVersion() const;

private:
    std::unique_ptr<NUVOperatingSystemVersion> mOSVersion;
};

#endif  // NUV_BASE_H
