/*
 * Declares the sandbox setup and teardown that bracket the whole test run.
 */
#ifndef ZEP_TESTS_SIMHOST_INTERNAL_H
#define ZEP_TESTS_SIMHOST_INTERNAL_H

namespace simhost {
namespace internal {
void SetUpSandbox();
void TearDownSandbox();
double VirtualOffset();
}  // namespace internal
}  // namespace simhost

#endif
