// Fuzz target: the host daemon's completion file on ESXi. Each input is
// written as the completion file and read the way the hand-off reads it;
// whatever the file holds, the reading stays inside its buffer and only a
// decimal status of at most two characters comes back as a status.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ZEPESXiSupport.h"

namespace {

const std::string& completionPath()
{
    static const std::string path = [] {
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/zep-fuzz-completion-XXXXXX";
        int fd = mkstemp(&pattern[0]);
        if (fd < 0) abort();
        close(fd);
        return pattern;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = completionPath();
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    fclose(file);

    long status = 12345;
    const ZEPDaemonCompletion answer = ZEPReadDaemonCompletion(path.c_str(), &status);
    if (answer == ZEP_DAEMON_STATUS) {
        if (status < -9 || status > 99) abort();
    } else if (status != 12345) {
        abort();  // no status is handed out for an unusable file
    }
    return 0;
}
