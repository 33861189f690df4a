// The package check that opens both update roads: only a readable regular
// file is ever sent. A directory would go out as an empty body, a device
// such as /dev/zero as a body without end, and a missing file would fail
// only after the controller had been spoken to.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZEPImplRedfishSoftwareUpdate.h"

int ZEPImplRedfishSoftwareUpdate::checkPackageFile(const char* path)
{
    if (path == nullptr) return ZEP_SUCCESS;
    // Non-blocking, so that a FIFO without a writer cannot hold the caller;
    // the descriptor is only looked at, never read.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    char buffer[128];
    const char* reason = nullptr;
    if (fd < 0) {
        reason = strerror_r(errno, buffer, sizeof(buffer));
    } else {
        struct stat info;
        if (fstat(fd, &info) != 0)
            reason = strerror_r(errno, buffer, sizeof(buffer));
        else if (!S_ISREG(info.st_mode))
            reason = S_ISDIR(info.st_mode) ? "a directory" : "not a regular file";
        ::close(fd);
    }
    if (reason == nullptr) return ZEP_SUCCESS;
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Package file %s is not readable: %s", path,
                            reason);
    return ZEP_ERR_INVALID_ARG;
}
