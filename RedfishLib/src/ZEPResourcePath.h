// Checks the URIs that the controller names for its own resources before
// the library sends a request to them.
#ifndef ZEP_RESOURCE_PATH_H
#define ZEP_RESOURCE_PATH_H

#include <string>

// Requests go to "https://" + controller host + URI, so a URI has to be an
// absolute path: any other text would change which host the request (and
// its credentials) reaches — a leading "@", for one, turns the controller's
// address into user information. Blanks, control characters and
// backslashes (left over from JSON escapes) are refused as well.
inline bool ZEPIsResourcePath(const std::string& uri)
{
    if (uri.empty() || uri[0] != '/') return false;
    for (const char c : uri) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || u == '\\') return false;
    }
    return true;
}

#endif
