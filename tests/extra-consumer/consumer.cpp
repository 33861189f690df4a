// A calling program built only against the installed headers and library.
#include <zep_platform.h>
#include <zep_redfish.h>

#include <cstdio>

int main()
{
    if (API_ZEP_REDFISH::convertDecToHexa("255") != "00ff")
        return 1;
    if (CPlatformLayer::getCurrentDirectory().empty())
        return 1;
    std::puts("consumer ran");
    return 0;
}
