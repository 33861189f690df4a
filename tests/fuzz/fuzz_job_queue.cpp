// The controller's job collection as the job-queue clearing reads it. Each
// member URI it follows is a request path; without a loaded transport every
// such request fails before anything is sent, so nothing is deleted and the
// clearing reports success.
#include <sstream>
#include <string>

#include "ZEPImplRedfishSystemAction.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::OfflineConnection offline;
    ZEPImplRedfishSystemAction action(offline.connection);
    std::stringstream collection(fuzz::Text(data, size));
    FUZZ_CHECK(action.DeletekMOTEJobQueueURLs(&collection) == ZEP_SUCCESS);
    FUZZ_CHECK(action.DeletekMOTEJobQueueURLs(nullptr) == ZEP_SUCCESS);
    return 0;
}
