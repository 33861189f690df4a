// Test entry point: every test process runs inside its own sandbox.
#include <gtest/gtest.h>

#include "simhost_internal.h"

int main(int argc, char** argv)
{
    simhost::internal::SetUpSandbox();
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    simhost::internal::TearDownSandbox();
    return result;
}
