// Short forms the base-class tests use to build strings and paths from UTF-8.
#ifndef ZEP_TESTS_BASE_TEST_SUPPORT_H
#define ZEP_TESTS_BASE_TEST_SUPPORT_H

#include <string>

#include "nuv_base.h"

inline NUVString N(const std::string& text)
{
    return NUVString(text.c_str(), NUVString::NUV_ENCODING_UTF8);
}

inline NUVFile F(const std::string& path)
{
    return NUVFile(N(path));
}

inline std::string PathOf(const NUVFile& file)
{
    return file.GetPath().GetUTF8String();
}

#endif
