// Ownership helpers for cJSON trees and printed texts, and the reading of a
// response body into a parsed tree.
#ifndef ZEP_JSON_SUPPORT_H
#define ZEP_JSON_SUPPORT_H

#include <cjson/cJSON.h>

#include <memory>
#include <sstream>
#include <string>

struct ZEPJsonTreeDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
using ZEPJsonTree = std::unique_ptr<cJSON, ZEPJsonTreeDeleter>;

struct ZEPJsonTextDeleter {
    void operator()(char* text) const { cJSON_free(text); }
};
using ZEPJsonText = std::unique_ptr<char, ZEPJsonTextDeleter>;

// Parses the whole text of |body|; null when there is no body or the text is
// not JSON.
inline ZEPJsonTree ZEPParseJsonBody(const std::stringstream* body)
{
    if (body == nullptr) return ZEPJsonTree();
    const std::string text = body->str();
    return ZEPJsonTree(cJSON_Parse(text.c_str()));
}

inline ZEPJsonTree ZEPParseJsonText(const std::string& text)
{
    return ZEPJsonTree(cJSON_Parse(text.c_str()));
}

// cJSON's formatted text of |tree|; empty when there is no tree or the text
// cannot be printed.
inline std::string ZEPPrintJson(const cJSON* tree)
{
    if (tree == nullptr) return std::string();
    ZEPJsonText printed(cJSON_Print(tree));
    return printed ? std::string(printed.get()) : std::string();
}

#endif
