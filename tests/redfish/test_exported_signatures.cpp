// Calling programs link by the library's C++ symbols, so the exported
// declarations keep their exact parameter types and const qualifiers. The
// casts below stop the build when a declaration drifts; the table checks
// that the shared library exports exactly these symbols (and no longer the
// earlier forms).
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ZEPImplRedfishSoftwareInventory.h"
#include "nuv_base.h"
#include "zep_redfish.h"

// The inventory reader's list worker is private; this class is its friend.
class ZEPInventoryTestAccess {
public:
    // Naming a private member is checked where its address is taken, so the cast has to sit inside
    // the friend class. The constant itself is public and holds an ordinary member pointer.
    static constexpr auto kGetDeviceInventoryURLList =
        static_cast<int (ZEPImplRedfishSoftwareInventory::*)(std::vector<std::string>**)>(
            &ZEPImplRedfishSoftwareInventory::getDeviceInventoryURLList);
};

namespace {

// Each of these fails to compile when the declaration has another type.
[[maybe_unused]] constexpr auto kDbgLogWritable =
    static_cast<void (*)(char*, uint32_t, char*, ...)>(&API_ZEP_REDFISH::dbgLog);
// The casts also choose between the two overloads of dbgLog: an overloaded name has no single
// address until a target type picks one. If either overload vanished, its own cast would stop
// compiling.
[[maybe_unused]] constexpr auto kDbgLogConstant =
    static_cast<void (*)(const char*, uint32_t, const char*, ...)>(&API_ZEP_REDFISH::dbgLog);
// A pointer to a const member function does not convert to this non-const type, so adding const to
// the declaration breaks the build here. The same holds for the member casts below.
[[maybe_unused]] constexpr auto kGetCString =
    static_cast<int (NUVString::*)(char*, unsigned long&)>(&NUVString::GetCString);
[[maybe_unused]] constexpr auto kTrimWhiteSpaces =
    static_cast<NUVString (NUVString::*)(const NUVString&)>(&NUVString::TrimWhiteSpaces);
[[maybe_unused]] constexpr auto kFileEqual =
    static_cast<bool (NUVFile::*)(const NUVFile&)>(&NUVFile::operator==);
[[maybe_unused]] constexpr auto kFileNotEqual =
    static_cast<bool (NUVFile::*)(const NUVFile&)>(&NUVFile::operator!=);
[[maybe_unused]] constexpr auto kGetOSName =
    static_cast<unsigned int (NUVEnvironmentInfo::*)()>(&NUVEnvironmentInfo::GetOSName);
[[maybe_unused]] constexpr auto kGetOSArch =
    static_cast<unsigned int (NUVEnvironmentInfo::*)()>(&NUVEnvironmentInfo::GetOSArch);
[[maybe_unused]] constexpr auto kGetOSType =
    static_cast<unsigned int (NUVEnvironmentInfo::*)()>(&NUVEnvironmentInfo::GetOSType);
[[maybe_unused]] constexpr auto kGetOSVendorName =
    static_cast<unsigned int (NUVEnvironmentInfo::*)()>(&NUVEnvironmentInfo::GetOSVendorName);
[[maybe_unused]] constexpr auto kGetOSVersion =
    static_cast<NUVOperatingSystemVersion* (NUVEnvironmentInfo::*)()>(
        &NUVEnvironmentInfo::GetOSVersion);

// Returns the readable form of a mangled name, or an empty string when demangling fails. A bad
// table entry then shows up as a failed comparison and not as a crash.
std::string Demangled(const char* symbol)
{
    int status = 0;
    // Given no buffer, __cxa_demangle allocates the text with malloc, so the owner must release it
    // with free and not delete.
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string();
}

// The library as the process loaded it.
void* Library()
{
    // RTLD_NOLOAD returns a handle only if this exact library is already in the process, and null
    // otherwise. A success adds a reference that the caller must give back with dlclose.
    return dlopen("libzepredfish.so.22.01.01", RTLD_NOW | RTLD_NOLOAD);
}

// Both pointers are borrowed, so text built at run time must outlive the table that refers to it.
struct Symbol {
    const char* mangled;
    const char* demangled;
};

// The demangler writes out default template arguments and puts a space between closing brackets,
// so the spacing here must match its output exactly.
const char kStringVector[] =
    "std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, "
    "std::allocator<std::__cxx11::basic_string<char, std::char_traits<char>, "
    "std::allocator<char> > > >";

TEST(ExportedSignatures, TheLibraryExportsTheDeclaredSymbols)
{
    void* library = Library();
    ASSERT_NE(library, nullptr) << dlerror();
    // Named local on purpose: the table keeps its c_str(), which would dangle if the string were a
    // temporary.
    const std::string urlList =
        std::string("ZEPImplRedfishSoftwareInventory::getDeviceInventoryURLList(") + kStringVector +
        "**)";
    const Symbol exported[] = {
        {"_ZN15API_ZEP_REDFISH6dbgLogEPcjS0_z",
         "API_ZEP_REDFISH::dbgLog(char*, unsigned int, char*, ...)"},
        {"_ZN15API_ZEP_REDFISH6dbgLogEPKcjS1_z",
         "API_ZEP_REDFISH::dbgLog(char const*, unsigned int, char const*, ...)"},
        {"_ZN9NUVString10GetCStringEPcRm", "NUVString::GetCString(char*, unsigned long&)"},
        {"_ZN9NUVString15TrimWhiteSpacesERKS_", "NUVString::TrimWhiteSpaces(NUVString const&)"},
        {"_ZN7NUVFileeqERKS_", "NUVFile::operator==(NUVFile const&)"},
        {"_ZN7NUVFileneERKS_", "NUVFile::operator!=(NUVFile const&)"},
        {"_ZN18NUVEnvironmentInfo9GetOSNameEv", "NUVEnvironmentInfo::GetOSName()"},
        {"_ZN18NUVEnvironmentInfo9GetOSArchEv", "NUVEnvironmentInfo::GetOSArch()"},
        {"_ZN18NUVEnvironmentInfo9GetOSTypeEv", "NUVEnvironmentInfo::GetOSType()"},
        {"_ZN18NUVEnvironmentInfo15GetOSVendorNameEv", "NUVEnvironmentInfo::GetOSVendorName()"},
        {"_ZN18NUVEnvironmentInfo12GetOSVersionEv", "NUVEnvironmentInfo::GetOSVersion()"},
        {"_ZN31ZEPImplRedfishSoftwareInventory25getDeviceInventoryURLListEPPSt6vectorINSt7__"
         "cxx1112basic_stringIcSt11char_traitsIcESaIcEEESaIS6_EE",
         urlList.c_str()},
    };
    for (const Symbol& s : exported) {
        // Ties the two columns together, so a mistyped mangled name is reported as such before the
        // lookup is judged.
        EXPECT_EQ(Demangled(s.mangled), s.demangled);
        EXPECT_NE(dlsym(library, s.mangled), nullptr) << s.demangled;
    }

    // The earlier forms are gone.
    const Symbol replaced[] = {
        {"_ZNK9NUVString10GetCStringEPcRm", "NUVString::GetCString(char*, unsigned long&) const"},
        {"_ZNK9NUVString15TrimWhiteSpacesERKS_",
         "NUVString::TrimWhiteSpaces(NUVString const&) const"},
        {"_ZNK7NUVFileeqERKS_", "NUVFile::operator==(NUVFile const&) const"},
        {"_ZNK7NUVFileneERKS_", "NUVFile::operator!=(NUVFile const&) const"},
        {"_ZNK18NUVEnvironmentInfo9GetOSNameEv", "NUVEnvironmentInfo::GetOSName() const"},
        {"_ZNK18NUVEnvironmentInfo12GetOSVersionEv", "NUVEnvironmentInfo::GetOSVersion() const"},
    };
    for (const Symbol& s : replaced) {
        // This matters more here than above: a misspelled name would also be absent from the
        // library, and the null check below would then pass without proving anything.
        EXPECT_EQ(Demangled(s.mangled), s.demangled);
        EXPECT_EQ(dlsym(library, s.mangled), nullptr) << s.demangled;
    }
    // Gives back the reference taken by Library(); the reference the process already held keeps
    // the library loaded.
    dlclose(library);
}

// The symbols are the working operations, reached through the exact types.
TEST(ExportedSignatures, ThePinnedOperationsWork)
{
    NUVString text(NUVString("  ab ", NUVString::NUV_ENCODING_UTF8));
    const NUVString blank(" ", NUVString::NUV_ENCODING_UTF8);
    // The trimmed text comes back as a new string. The object keeps its blanks, which the copy
    // into the buffer below relies on.
    EXPECT_EQ((text.*kTrimWhiteSpaces)(blank).GetUTF8String(), "ab");
    char buffer[8];
    // Capacity on entry, length on return: 8 goes in, and 5 comes out for two blanks, two letters
    // and one blank. The terminating null is not counted.
    unsigned long size = sizeof(buffer);
    EXPECT_EQ((text.*kGetCString)(buffer, size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(buffer), "  ab ");

    NUVFile a(NUVString("a/b", NUVString::NUV_ENCODING_UTF8));
    NUVFile same(a);
    // The doubled separator is kept as a difference: "a//b" does not compare equal to "a/b".
    NUVFile doubled(NUVString("a//b", NUVString::NUV_ENCODING_UTF8));
    EXPECT_TRUE((a.*kFileEqual)(same));
    EXPECT_FALSE((a.*kFileNotEqual)(same));
    EXPECT_TRUE((a.*kFileNotEqual)(doubled));

    NUVEnvironmentInfo info;
    // The version record exists only after Initialize(), so a caller must expect null before that.
    EXPECT_EQ((info.*kGetOSVersion)(), nullptr);
    info.Initialize();
    EXPECT_NE((info.*kGetOSVersion)(), nullptr);
    EXPECT_EQ((info.*kGetOSArch)(), 0u);
    EXPECT_EQ((info.*kGetOSType)(), 0u);
    EXPECT_EQ((info.*kGetOSVendorName)(), 0u);
    // The name getter and the version record must agree, so the expected value is read from the
    // record and not fixed for one host.
    EXPECT_EQ((info.*kGetOSName)(), info.GetOSVersion()->mOSName);
}

}  // namespace
