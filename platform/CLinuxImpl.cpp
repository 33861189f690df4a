// Linux implementation of the process services: libraries, commands, sleep,
// directories and file tests.
#include "zep_platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// A macro rather than a function, so that the file and line logged are those of the caller.
#define PLATFORM_LOG(text) CLogger::GetInstance()->log(__FILE__, __LINE__, (text))

namespace {
constexpr size_t kPathBufferSize = 2048;

// Leaves out the "." and ".." entries and keeps the order readdir gives. A directory that cannot
// be opened yields an empty list, just like an empty one.
std::vector<std::string> listDirectory(const std::string& directory, bool withPath)
{
    std::vector<std::string> entries;
    // An empty name means the working directory, so a file "a" is listed with its path as "./a".
    const std::string dirText = directory.empty() ? std::string(".") : directory;
    DIR* dir = opendir(dirText.c_str());
    if (dir == nullptr)
        return entries;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.push_back(withPath ? dirText + "/" + entry->d_name : std::string(entry->d_name));
    }
    closedir(dir);
    return entries;
}
}  // namespace

void* CLinuxImpl::LoadLibrary(const std::string& name)
{
    // A name with a slash is a path and must exist; a bare name is left to the search rules of
    // dlopen.
    if (name.find('/') != std::string::npos && !IsFileExistsAbs(name))
        return nullptr;
    // RTLD_NOW resolves the symbols at load time, so a library with unresolved functions fails
    // here and not at a later call.
    return dlopen(name.c_str(), RTLD_NOW);
}

void* CLinuxImpl::LoadLibrarywithoutCustomization(const std::string& name)
{
    return LoadLibrary(name);
}

void CLinuxImpl::FreeLibrary(void* handle)
{
    if (handle != nullptr)
        dlclose(handle);
}

void* CLinuxImpl::GetProcAddress(void* handle, const std::string& name)
{
    if (handle == nullptr)
        return nullptr;
    return dlsym(handle, name.c_str());
}

int CLinuxImpl::ExecuteCmd(const std::string& command, bool, const long&)
{
    // Hands back the raw status of system, where 0 means success; the other two parameters are not
    // used.
    return system(command.c_str());
}

int CLinuxImpl::ExecuteCmdNoWait(const std::string& command, bool, const long&)
{
    // The shell puts the command in the background and returns, so the status says nothing about
    // how the command itself ended.
    return system((command + " &").c_str());
}

void CLinuxImpl::Sleep(int seconds)
{
    // Without the clamp, -1 would turn into 4294967295 seconds in the cast.
    sleep(static_cast<unsigned int>(seconds < 0 ? 0 : seconds));
}

std::string CLinuxImpl::getCurrentDirectory()
{
    char buffer[kPathBufferSize] = {0};
    if (getcwd(buffer, sizeof(buffer)) == nullptr)
        buffer[0] = '\0';
    // The slash lets callers append a name directly; when getcwd fails the result is just "/".
    return std::string(buffer) + "/";
}

std::string CLinuxImpl::getCurrentProcessDirectory()
{
    char buffer[kPathBufferSize] = {0};
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length < 1) {
        PLATFORM_LOG("CLinuxImpl::getCurrentProcessDirectory() failed via readlink");
        if (getcwd(buffer, sizeof(buffer)) == nullptr)
            buffer[0] = '\0';
        return std::string(buffer) + "/";
    }
    // readlink does not terminate the buffer, so the string is built from the returned length. For
    // "/opt/app/tool" the result is "/opt/app/".
    std::string path(buffer, static_cast<size_t>(length));
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos)
        path.erase(slash);
    return path + "/";
}

bool CLinuxImpl::setCurrentDirectory(const std::string& directory)
{
    if (chdir(directory.c_str()) != 0) {
        // Ignored: the working directory simply stays where it was.
    }
    return true;
}

std::vector<std::string> CLinuxImpl::GetFileList(std::string& directory)
{
    return listDirectory(directory, true);
}

std::vector<std::string> CLinuxImpl::GetFileListName(std::string& directory)
{
    return listDirectory(directory, false);
}

bool CLinuxImpl::IsFileExistsAbs(const std::string& path)
{
    // Existence is tested by opening for reading, so a file the process may not read counts as
    // missing.
    std::ifstream file(path.c_str());
    if (file.is_open()) {
        PLATFORM_LOG("CLinuxImpl::IsFileExistsAbs() File name " + path + " exist");
        file.close();
        return true;
    }
    PLATFORM_LOG("CLinuxImpl::IsFileExistsAbs() File name " + path + " doesnt exist");
    return false;
}

bool CLinuxImpl::IsFileExits(const std::string& name)
{
    return CLinuxImpl::IsFileExistsAbs(getCurrentDirectory() + name);
}
