// NUVFileUtil: path conventions, directory tests and removal, unique names,
// single-file copies and moves, listings, downloads and directory copies.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "NUVHandles.h"
#include "ShellQuote.h"
#include "nuv_base.h"

namespace {

using Units = std::basic_string<unsigned short>;

const unsigned short kSeparator = '/';

// Longest executable path read from /proc/self/exe.
constexpr size_t kMaxLinkLength = 65536;

NUVString utf8(const char* text)
{
    return NUVString(text, NUVString::NUV_ENCODING_UTF8);
}

// Do both paths name one file (same device and inode)?
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The name of a directory entry as text, when the text gives back exactly
// the entry's bytes. A name that is not well-formed UTF-8 would come out as
// another name (an overlong "/" or "." turns "x\xC0\xAFy" into "x/y", a
// bad byte cuts the name short), so it is not used as a path component.
bool entryName(const char* raw, NUVString& name)
{
    name = utf8(raw);
    return name.GetUTF8String() == raw;
}

}  // namespace

// ---- path conventions -----------------------------------------------------------

NUVString NUVFileUtil::GetSeparator()
{
    return utf8("/");
}

std::vector<NUVString> NUVFileUtil::GetReservedNames()
{
    return std::vector<NUVString>();
}

std::vector<NUVString> NUVFileUtil::GetIllegalCharacters()
{
    std::vector<NUVString> characters;
    for (const char* c : {"\\", "/", "?", "*", "<", "\"", ">", "|"}) characters.push_back(utf8(c));
    return characters;
}

// ---- directories ------------------------------------------------------------------

bool NUVFileUtil::IsDirectory(const NUVString& path)
{
    std::basic_string<unsigned short> copy(path);
    if (!copy.empty() && copy.back() == '\\') copy.pop_back();
    if (copy.empty()) return false;
    struct stat info;
    if (::stat(NUVString(copy).GetUTF8String().c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode);
}

int NUVFileUtil::DeleteDirectory(NUVFile& directory, bool removeDirectory)
{
    const NUVString path = directory.GetPath();
    if (path.empty() || !IsDirectory(path)) return 1;
    const std::string dirPath = path.GetUTF8String();
    if (removeDirectory) return ::remove(dirPath.c_str()) == 0 ? 0 : 1;

    nuv::UniqueDir dir(::opendir(dirPath.c_str()));
    if (!dir) return 1;
    while (struct dirent* entry = ::readdir(dir.get())) {
        // "." and ".." are never removed; every other entry path is built
        // whole, however long, so it names only that entry.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string entryPath = dirPath + "/" + entry->d_name;
        ::remove(entryPath.c_str());
    }
    return 0;
}

// ---- the running program ------------------------------------------------------------

NUVString NUVFileUtil::GetCurrentExecutablePath(bool withFileName)
{
    // Grown until the link fits, so a long path is never cut.
    std::vector<char> buffer(256);
    std::string path;
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return NUVString();
        if (static_cast<size_t>(n) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(n));
            break;
        }
        if (buffer.size() >= kMaxLinkLength) return NUVString();
        buffer.resize(buffer.size() * 2);
    }
    if (!withFileName) {
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return utf8(path.c_str());
}

// ---- unique names ----------------------------------------------------------------------

NUVFile NUVFileUtil::CreateUniqueDirectory(const NUVString& parent, const NUVString& prefix)
{
    if (parent.empty() || !IsDirectory(parent)) return NUVFile();
    ::srand(static_cast<unsigned int>(::time(nullptr)));
    const unsigned int d1 = static_cast<unsigned int>(::rand());
    const unsigned int d2 = static_cast<unsigned int>(::rand());
    const unsigned int d3 = static_cast<unsigned int>(::rand());
    const unsigned int d4 = static_cast<unsigned int>(::rand());
    const unsigned int d5 = static_cast<unsigned int>(::rand());
    const unsigned int d6 = static_cast<unsigned int>(::rand());
    char name[64];
    std::snprintf(name, sizeof(name), "%x-%x-%x-%x-%x%x", d6, (d5 & 0xFFF) | 0x4000,
                  (d4 & 0xFFF) | 0x4000, 0x8000 + (d3 % 16383), d2, (d1 & 0xFFF) | 0x4000);
    const NUVString path = parent + "/" + prefix + name;
    if (::mkdir(path.GetUTF8String().c_str(), 0775) != 0) return NUVFile();
    return NUVFile(path);
}

NUVFile NUVFileUtil::GetSystemTempDirectory()
{
    return NUVFile(utf8("/tmp"));
}

NUVFile NUVFileUtil::CreateUniqueTemporaryDirectory()
{
    return CreateUniqueDirectory(GetSystemTempDirectory().GetPath(), NUVString());
}

NUVFile NUVFileUtil::CreateUniqueFile(const NUVString& directory, const NUVString& prefix,
                                      const NUVString& extension)
{
    if (directory.empty() || !IsDirectory(directory)) return NUVFile();
    char temporary[] = "/tmp/XXXXXX";
    const int fd = ::mkstemp(temporary);
    if (fd < 0) return NUVFile();
    ::close(fd);

    NUVFile made(utf8(temporary));
    const NUVString newName = prefix + made.GetName() + "." + extension;
    if (!RenameFile(made, newName)) return NUVFile();
    const NUVString renamed = made.GetParentPath(false) + "/" + newName;
    const NUVString target = directory + "/" + newName;

    const NUVString temp = GetSystemTempDirectory().GetPath();
    if (static_cast<const Units&>(directory) != static_cast<const Units&>(temp)) {
        // The target must be a new file: whatever already holds its name (a
        // file, or a link planted once the name showed in "/tmp") is
        // neither cut nor written through.
        if (!MoveFile(NUVFile(renamed), NUVFile(target), true)) {
            // A directory that names "/tmp" differently already holds the
            // file; otherwise the file did not arrive and is not left behind.
            if (sameFile(renamed.GetUTF8String(), target.GetUTF8String())) return NUVFile(target);
            ::remove(renamed.GetUTF8String().c_str());
            return NUVFile();
        }
    }
    return NUVFile(target);
}

NUVFile NUVFileUtil::CreateUniqueTemporaryFile(const NUVString& prefix, const NUVString& extension)
{
    return CreateUniqueFile(GetSystemTempDirectory().GetPath(), prefix, extension);
}

// ---- single files -------------------------------------------------------------------------

bool NUVFileUtil::RenameFile(NUVFile& file, const NUVString& newName)
{
    const NUVString path = file.GetPath();
    if (path.GetUTF8String().empty() || newName.empty() || IsDirectory(path) || !file.Exists() ||
        !NUVFile(newName).IsValidName())
        return false;
    // A bare name only: a separator would move the file elsewhere.
    if (newName.find(kSeparator) != Units::npos) return false;
    const NUVString newPath =
        path.find(kSeparator) == Units::npos ? newName : file.GetParentPath(false) + "/" + newName;
    return ::rename(path.GetUTF8String().c_str(), newPath.GetUTF8String().c_str()) == 0;
}

bool NUVFileUtil::MakeCopyOfFile(const NUVFile& source, const NUVFile& destination,
                                 bool failIfExists)
{
    const std::string from = source.GetPath().GetUTF8String();
    const std::string to = destination.GetPath().GetUTF8String();
    if (from.empty() || to.empty()) return false;
    if (IsDirectory(source.GetPath()) || IsDirectory(destination.GetPath()) || !source.Exists())
        return false;
    if (failIfExists && destination.Exists()) return false;

    nuv::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return false;
    struct stat sourceInfo;
    if (::fstat(in.get(), &sourceInfo) != 0) return false;
    // Opened without truncation first: a destination that is the source
    // itself (another spelling, a hard link) is refused before anything is
    // cut.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (failIfExists) flags |= O_EXCL;
    nuv::UniqueFd out(::open(to.c_str(), flags, 0644));
    if (!out.valid()) return false;
    struct stat destinationInfo;
    if (::fstat(out.get(), &destinationInfo) != 0) return false;
    if (destinationInfo.st_dev == sourceInfo.st_dev && destinationInfo.st_ino == sourceInfo.st_ino)
        return false;
    if (::ftruncate(out.get(), 0) != 0) return false;

    const off_t size = sourceInfo.st_size;
    off_t offset = 0;
    while (offset < size) {
        const ssize_t sent =
            ::sendfile(out.get(), in.get(), &offset, static_cast<size_t>(size - offset));
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
    }
    return out.closeNow() == 0;
}

bool NUVFileUtil::MoveFile(const NUVFile& source, const NUVFile& destination, bool failIfExists)
{
    if (!MakeCopyOfFile(source, destination, failIfExists)) return false;
    return source.Delete();
}

// ---- listings -------------------------------------------------------------------------------

int NUVFileUtil::GetFileNamesInDirectory(const NUVString& directory, const NUVString& prefix,
                                         const NUVString& suffix, const NUVString& extension,
                                         std::vector<NUVString>& names, bool fullPaths)
{
    if (directory.empty()) return 1;
    nuv::UniqueDir dir(::opendir(directory.GetUTF8String().c_str()));
    if (!dir) return 1;

    enum { kAll, kName, kBaseName } mode = kAll;
    std::string pattern;
    if (!extension.empty()) {
        mode = kName;
        pattern =
            prefix.GetUTF8String() + "*" + suffix.GetUTF8String() + "." + extension.GetUTF8String();
    } else if (!prefix.empty() || !suffix.empty()) {
        mode = kBaseName;
        pattern = prefix.GetUTF8String() + "*" + suffix.GetUTF8String();
    }

    while (struct dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (entry->d_type == DT_DIR) continue;
        NUVString name;
        if (!entryName(entry->d_name, name)) continue;
        if (mode == kName && ::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
        if (mode == kBaseName) {
            const std::string base = NUVFile(name).GetBaseName().GetUTF8String();
            if (::fnmatch(pattern.c_str(), base.c_str(), FNM_CASEFOLD) != 0) continue;
        }
        names.push_back(fullPaths ? directory + "/" + name : name);
    }
    return 0;
}

// ---- download --------------------------------------------------------------------------------

int NUVFileUtil::GetFile(const NUVString& url, const NUVFile& target)
{
    const NUVString targetPath = target.GetPath();
    NUVString fileToWrite;
    NUVString downloadDirectory;
    NUVString name;
    if (IsDirectory(targetPath)) {
        if (!target.Exists()) return 1;
        const size_t slash = url.rfind(kSeparator);
        name = slash == Units::npos ? url : NUVString(url.substr(slash + 1));
        fileToWrite = targetPath + "/" + name;
        downloadDirectory = targetPath;
    } else {
        if (!target.ParentExists()) return 1;
        fileToWrite = targetPath;
        downloadDirectory =
            targetPath.find(kSeparator) == Units::npos ? utf8(".") : target.GetParentPath(false);
        name = target.GetName();
    }
    // No usable file name (a URL ending with "/"), or a URL that wget would
    // read as an option: nothing is run.
    if (name.empty() || (!url.empty() && url[0] == '-')) return 1;

    const NUVFile output(fileToWrite);
    if (output.Exists()) {
        // Never a directory: deleting one would empty it.
        if (IsDirectory(fileToWrite) || !output.Delete()) return 1;
    }

    // wget writes the -O file where it is named, whatever -P says, so it is
    // given the whole path of the file to write.
    const std::string command = "wget " + zep::ShellQuote(url.GetUTF8String()) + " -P " +
                                zep::ShellQuote(downloadDirectory.GetUTF8String()) + " -O " +
                                zep::ShellQuote(fileToWrite.GetUTF8String());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return 1;
    // Drained, so that wget never blocks on a full pipe.
    char discard[512];
    while (std::fread(discard, 1, sizeof(discard), pipe) > 0) {
    }
    if (::pclose(pipe) == -1) return 1;
    return 0;
}

// ---- directory copies --------------------------------------------------------------------------

bool NUVFileUtil::CopyDirectory(const NUVFile& source, const NUVFile& destination, bool wholeTree,
                                bool failIfDestinationExists)
{
    const NUVString from = source.GetPath();
    const NUVString to = destination.GetPath();
    if (from.empty() || to.empty() || !IsDirectory(from) || !IsDirectory(to)) return false;
    if (static_cast<const Units&>(from) == static_cast<const Units&>(to)) return false;
    if (failIfDestinationExists) return false;
    const std::string fromText = from.GetUTF8String();
    const std::string toText = to.GetUTF8String();
    // The same directory written differently.
    if (sameFile(fromText, toText)) return false;

    if (wholeTree) {
        const std::string command =
            "cp -R -- " + zep::ShellQuote(fromText) + "/* " + zep::ShellQuote(toText);
        const int status = ::system(command.c_str());
        (void)status;
        return true;
    }

    nuv::UniqueDir dir(::opendir(fromText.c_str()));
    if (!dir) return true;
    while (struct dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (entry->d_type == DT_DIR) {
            const std::string command =
                "mkdir -p -- " + zep::ShellQuote(toText + "/" + entry->d_name);
            const int status = ::system(command.c_str());
            (void)status;
        } else {
            NUVString name;
            if (!entryName(entry->d_name, name)) continue;
            MakeCopyOfFile(NUVFile(from + "/" + name), NUVFile(to + "/" + name), false);
        }
    }
    return true;
}
