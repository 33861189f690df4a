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
    // How the byte constructor reads its bytes. A plain int underneath, so
    // that any number a caller passes is a value of the type.
    enum NUVCharEncodingType : int {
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
    int GetCString(char* buffer, unsigned long& size);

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
    // Replaces occurrences of |from| by |to|; an empty |from| changes
    // nothing. When |to| contains |from|, each search goes on after the
    // text just inserted, so every occurrence in the original text is
    // replaced once, from left to right ("%" -> "%%" on "100% sure" gives
    // "100%% sure"), in one pass over the text. An occurrence that
    // overlaps one already replaced is left as it is
    // ("aa" -> "aaa" on "aaa" gives "aaaa"). Otherwise the search starts
    // again at the beginning after each replacement, so text that a
    // replacement forms with its neighbours is replaced in turn ("ab" ->
    // "b" turns "aab" into "b"). Such a rewriting need not end ("ab" ->
    // "bbaa" on "aab" grows forever), so, n being the length on entry, it
    // stops after 4 x (n + 1)^2 replacements, and before any replacement
    // that would make the text longer than 4 x (n + 1) x (|to| + 1) units;
    // the text is left as the replacements made so far left it, and may
    // still hold |from|.
    NUVString& ReplaceAll(const NUVString& from, const NUVString& to);
    NUVString TrimWhiteSpaces(const NUVString& set);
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
// Both operands whole (NUL units included), as a NUVString.
NUVString operator+(const NUVString& left, const NUVString& right);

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
    unsigned int GetOSName();
    unsigned int GetOSArch();
    unsigned int GetOSType();
    unsigned int GetOSVendorName();
    // Null before Initialize; owned by this object.
    NUVOperatingSystemVersion* GetOSVersion();

private:
    std::unique_ptr<NUVOperatingSystemVersion> mOSVersion;
};

// ---------------------------------------------------------------------------
// NUVTime: whole seconds since 1970-01-01 00:00:00 UTC; 0 means "not set".
// Calendar fields and texts are in the process's local time zone.
// ---------------------------------------------------------------------------
class NUVTime {
public:
    NUVTime();
    explicit NUVTime(unsigned long long seconds);
    NUVTime(const NUVTime& other);
    NUVTime& operator=(const NUVTime& other);
    virtual ~NUVTime();

    bool operator==(const NUVTime& other) const;
    bool operator!=(const NUVTime& other) const;
    bool operator<(const NUVTime& other) const;
    bool operator>(const NUVTime& other) const;
    bool Equals(const NUVTime& other) const;

    // The current time, as time(NULL) gives it.
    static NUVTime CurrentTime();

    void SetTime(unsigned long long seconds);
    unsigned long long GetTime() const;
    // Local calendar fields; false (value unchanged) when a field is out of
    // range (year above 1600, month 1-12, day 1-31, hour 0-23, minute and
    // second 0-59) or the system cannot represent the time.
    bool SetTime(int year, int month, int day, int hour, int minute, int second);
    // Month 1-12, weekday 1-7 with 1 for Sunday; null pointers are skipped.
    bool GetTime(int* year, int* month, int* day, int* hour, int* minute, int* second,
                 int* weekday) const;
    bool IsValid() const;
    // Short form "3/7/2021", long form "Sunday, March 07, 2021".
    bool DateToString(NUVString& text, bool shortForm) const;
    // "03:04PM".
    bool TimeToString(NUVString& text) const;

private:
    unsigned long long mTime;
};

// ---------------------------------------------------------------------------
// NUVGUID: a 16-byte identifier.
// ---------------------------------------------------------------------------
class NUVGUID {
public:
    NUVGUID();
    NUVGUID(const NUVGUID& other) = default;
    NUVGUID& operator=(const NUVGUID& other);
    bool operator==(const NUVGUID& other) const;
    bool operator!=(const NUVGUID& other) const;
    // Lexicographic order over the fields, first number first.
    bool operator<(const NUVGUID& other) const;
    bool operator>(const NUVGUID& other) const;

    unsigned int mData1;
    unsigned short mData2;
    unsigned short mData3;
    unsigned char mData4[8];
};

// ---------------------------------------------------------------------------
// NUVFile: one file-system path and the questions, path arithmetic and
// actions on it. The separator is "/". Nothing is kept open between calls.
// ---------------------------------------------------------------------------

// Error codes of the file actions (reserved: no action writes them).
enum NUVErrorCodeEnum {
    NUV_ERROR_NONE = 0,
    NUV_ERROR_GENERIC = 1,
    NUV_ERROR_INVALID_ARGUMENT = 2,
    NUV_ERROR_NOT_FOUND = 3,
    NUV_ERROR_ACCESS_DENIED = 4,
    NUV_ERROR_ALREADY_EXISTS = 5
};

class NUVFile {
public:
    enum NUVFileTimeEnum {
        NUV_FILE_TIME_CREATION = 0,
        NUV_FILE_TIME_LAST_ACCESS = 1,
        NUV_FILE_TIME_LAST_WRITE = 2
    };
    enum NUVFileBoolEnum {
        NUV_FILE_BOOL_READ_ONLY = 0,
        NUV_FILE_BOOL_HIDDEN = 1,
        NUV_FILE_BOOL_SYSTEM = 2,
        NUV_FILE_BOOL_DIRECTORY = 3,
        NUV_FILE_BOOL_ARCHIVE = 4,
        NUV_FILE_BOOL_NORMAL = 5,
        NUV_FILE_BOOL_TEMPORARY = 6,
        NUV_FILE_BOOL_COMPRESSED = 7,
        // Has no meaning on this platform: setting it succeeds and changes
        // nothing.
        NUV_FILE_BOOL_NOT_CONTENT_INDEXED = 8
    };
    enum NUVFileAccessModeEnum {
        NUV_FILE_ACCESS_READ = 0,
        NUV_FILE_ACCESS_WRITE = 1,
        NUV_FILE_ACCESS_READ_WRITE = 2
    };
    enum NUVFileShareModeEnum {
        NUV_FILE_SHARE_NONE = 0,
        NUV_FILE_SHARE_READ = 1,
        NUV_FILE_SHARE_WRITE = 2,
        NUV_FILE_SHARE_READ_WRITE = 3
    };

    NUVFile();
    // The path up to its first NUL unit.
    NUVFile(const NUVString& path);
    NUVFile(const NUVFile& other);
    NUVFile& operator=(const NUVFile& other);
    virtual ~NUVFile();

    // Unit-by-unit comparison of the two paths.
    bool operator==(const NUVFile& other);
    bool operator!=(const NUVFile& other);

    bool HasPath() const;
    NUVString GetPath() const;
    // Replaces the path; answers false.
    bool SetPath(const NUVString& path);

    // Questions about the file system.
    bool Exists() const;
    // Tests the path without its name; a path without any separator names
    // an entry of the current directory.
    bool ParentExists() const;
    // The entry count (without "." and "..") of a directory, else the size
    // in bytes; 0 when unknown.
    unsigned long long GetSize() const;
    bool IsEmpty() const;
    bool HasValidPath() const;
    bool IsValidName() const;

    // Path arithmetic.
    NUVString GetName() const;
    NUVString GetBaseName() const;
    NUVString GetExtension() const;
    NUVString GetParentPath(bool withSeparator) const;
    bool SetName(const NUVString& name);
    bool AppendName(const NUVString& name);
    bool RemoveName();
    // |extension| without its full stop.
    bool SetExtension(const NUVString& extension);

    // Actions. |error| may be null; it is not written.
    bool Create(bool createParents, NUVErrorCodeEnum* error);
    bool MakeDirectory(bool recursive, NUVErrorCodeEnum* error);
    // A directory is emptied of its direct entries (where remove allows it)
    // and stays; the answer for a directory is false.
    bool Delete() const;
    // Updates the time stamps of an existing file (touch -c).
    bool Touch();

    // Placeholders with fixed answers.
    void ResolvePathAliases();
    bool ResolveAlias();
    NUVTime GetTime(NUVFileTimeEnum kind) const;
    bool SetTime(NUVFileTimeEnum kind, const NUVTime& time);
    bool GetBool(NUVFileBoolEnum kind) const;
    bool SetBool(NUVFileBoolEnum kind, bool value);
    bool IsOpen() const;
    bool CanOpen(NUVFileAccessModeEnum accessMode, NUVFileShareModeEnum shareMode) const;

private:
    NUVString mPath;
};

// ---------------------------------------------------------------------------
// NUVFileUtil: static operations on paths, files and directories.
// ---------------------------------------------------------------------------
class NUVFileUtil {
public:
    static NUVString GetSeparator();
    static std::vector<NUVString> GetReservedNames();
    static std::vector<NUVString> GetIllegalCharacters();
    static bool IsDirectory(const NUVString& path);
    // 0 on success, 1 on failure. |removeDirectory| true removes the (empty)
    // directory itself; false removes its direct entries and keeps it.
    static int DeleteDirectory(NUVFile& directory, bool removeDirectory);
    // The path of the running program (from /proc/self/exe), or only its
    // directory without a trailing separator; empty when unknown.
    static NUVString GetCurrentExecutablePath(bool withFileName);

    // A new directory parent/prefix<generated name> (mode 0775), or an
    // empty NUVFile. The name is drawn from rand() seeded with the current
    // second, so two calls within one second draw the same name.
    static NUVFile CreateUniqueDirectory(const NUVString& parent, const NUVString& prefix);
    static NUVFile GetSystemTempDirectory();
    static NUVFile CreateUniqueTemporaryDirectory();
    // A new empty file directory/prefix<6 characters>.extension, made in
    // "/tmp" and moved into |directory| under a name nothing holds yet; an
    // empty NUVFile on failure.
    static NUVFile CreateUniqueFile(const NUVString& directory, const NUVString& prefix,
                                    const NUVString& extension);
    static NUVFile CreateUniqueTemporaryFile(const NUVString& prefix, const NUVString& extension);

    // Renames |file| within its directory; |file| keeps the old path.
    static bool RenameFile(NUVFile& file, const NUVString& newName);
    // Copies the content of a file (a new destination gets mode 0644).
    // Refuses directories, a missing source, an existing destination when
    // |failIfExists|, and a destination that is the source itself.
    static bool MakeCopyOfFile(const NUVFile& source, const NUVFile& destination,
                               bool failIfExists);
    // MakeCopyOfFile, then deletes the source.
    static bool MoveFile(const NUVFile& source, const NUVFile& destination, bool failIfExists);

    // Appends the names (or directory/name with |fullPaths|) of the
    // non-directory entries that match: prefix*suffix.extension on the
    // name, or prefix*suffix on the base name when |extension| is empty;
    // letters match without regard to case. Entries whose names are not
    // well-formed UTF-8 are left out. 0, or 1 when the directory cannot be
    // listed.
    static int GetFileNamesInDirectory(const NUVString& directory, const NUVString& prefix,
                                       const NUVString& suffix, const NUVString& extension,
                                       std::vector<NUVString>& names, bool fullPaths);
    // Downloads |url| with wget into the directory |target| (under the last
    // part of the URL) or into the file |target|. 0, or 1 when the target
    // is unusable or wget could not be run; wget's own status is not
    // examined.
    static int GetFile(const NUVString& url, const NUVFile& target);
    // Copies the entries of one existing directory into another: with
    // |wholeTree| the whole tree by "cp -R", otherwise the files one by one
    // and each sub-directory created empty. |failIfDestinationExists| true
    // refuses the (necessarily existing) destination.
    static bool CopyDirectory(const NUVFile& source, const NUVFile& destination, bool wholeTree,
                              bool failIfDestinationExists);
};

// ---------------------------------------------------------------------------
// The levelled two-file logger: an internal log that receives every record
// and a user log that receives the selected levels.
// ---------------------------------------------------------------------------
class NUVLoggingOptions {
public:
    NUVLoggingOptions();
    ~NUVLoggingOptions();
    NUVLoggingOptions(const NUVLoggingOptions& other) = default;
    NUVLoggingOptions& operator=(const NUVLoggingOptions& other) = default;

    NUVString GetApplicationName() const;
    bool SetApplicationName(const NUVString& name);
    int NumberOfSupportedLevels() const;
    bool SetNumberOfSupportedLevels(int count);
    int NumberOfLevelsToShowInUserLog() const;
    bool SetNumberOfLevelsToShowInUserLog(int count);
    NUVFile GetUserLogFile() const;
    bool SetUserLogFile(const NUVFile& file);
    NUVFile GetInternalLogFile() const;
    bool SetInternalLogFile(const NUVFile& file);

private:
    NUVString mApplicationName;
    int mNumberOfSupportedLevels;
    int mNumberOfLevelsToShowInUserLog;
    NUVFile mUserLogFile;
    NUVFile mInternalLogFile;
};

// Levels: 0 NONE, 1 FATAL, 2 ERROR, 3 WARN, 4 INFO, 5 TRACE, 6 DEBUG.
// With n levels shown in the user log, the user log receives level 5 alone
// when n is 5, and every level from 0 to n except 5 otherwise; the first
// level-5 record shown switches the user stream to the standard error
// stream for the rest of the process.
class NUVLogger {
public:
    NUVLogger() = delete;

    static NUVLock* GetLockObject();
    // Opens whichever log is not open yet ("a+" for an existing file, "w"
    // otherwise; no user log with 0 levels shown) and copies |options|.
    // False when an open failed.
    static bool Initialize(const NUVLoggingOptions& options);
    // Writes one record: a header, then |format| with its arguments and a
    // newline unless |format| ends with one.
    static void Log(const NUVString& function, const NUVString& file, long long line, int level,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
    // Closes the logs (never the standard error stream); answers true.
    static bool Terminate();

    static FILE* mUserLogFile;
    static FILE* mInternalLogFile;
    static NUVLoggingOptions mOptions;
};

#endif  // NUV_BASE_H
