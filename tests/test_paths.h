// Where the test build keeps the programs and stand-in libraries it made.
#ifndef ZEP_TESTS_TEST_PATHS_H
#define ZEP_TESTS_TEST_PATHS_H

#include <cstdlib>
#include <string>

inline std::string TestBinaryDir()
{
    const char* dir = std::getenv("ZEP_TEST_BINARY_DIR");
    return dir ? dir : ".";
}

inline std::string StubLibrary(const std::string& file)
{
    return TestBinaryDir() + "/tests/extra-stubs/" + file;
}

#endif
