// The host daemon's completion file on ESXi: the input is written as the
// completion file and read the way the hand-off reads it. Whatever the file
// holds, the reading stays inside its buffer, and only a decimal status of at
// most two characters comes back as a status.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZEPESXiSupport.h"
#include "fuzz_support.h"

namespace {

// The completion file, in a scratch directory of the process.
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const fuzz::Scratch scratch("completion");
    g_path = scratch.Path() + "/completion";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = g_path;
    FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    std::fclose(file);

    const long untouched = 12345;
    long status = untouched;
    const ZEPDaemonCompletion answer = ZEPReadDaemonCompletion(path.c_str(), &status);
    if (answer == ZEP_DAEMON_STATUS)
        FUZZ_CHECK(status >= -9 && status <= 99);
    else
        FUZZ_CHECK(status == untouched);  // no status for an unusable file

    // A file of blanks only is "no word"; one whose first word is 0 or 00 is
    // status 0.
    const std::string text = fuzz::Text(data, size);
    const std::string::size_type first = text.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string::npos) FUZZ_CHECK(answer == ZEP_DAEMON_NO_WORD);
    if (answer == ZEP_DAEMON_STATUS && status == 0) {
        const std::string word =
            text.substr(first, text.find_first_of(" \t\n\r\v\f", first) - first);
        FUZZ_CHECK(word == "0" || word == "00" || word == "-0" || word == "+0");
    }
    return 0;
}
