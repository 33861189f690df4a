// Opens the library's debug log at the path given and writes a few lines
// through the library's debug-log front end.
#include <zep_platform.h>
#include <zep_redfish.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LOGFILE\n", argv[0]);
        return 2;
    }
    CLogger::GetInstance()->Initialize(argv[1]);
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "libzepredfish debug log opened at %s", argv[1]);
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "result code %d", 0xE00A);
    std::printf("wrote %s\n", argv[1]);
    return 0;
}
