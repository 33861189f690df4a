// NUVFileUtil: path conventions, directory tests and removal, unique names,
// single-file copies and moves, listings, downloads and directory copies.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "NUVHandles.h"
#include "nuv_base.h"

namespace {

NUVString utf8(const char* text)
{
    return NUVString(text, NUVString::NUV_ENCODING_UTF8);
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
