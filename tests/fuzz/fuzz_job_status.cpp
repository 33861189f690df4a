// Job answers (kind 1) and task answers (kind 2) as the update reads them
// while it polls. Input: two answers separated by a NUL byte, read one after
// the other with the states carried over, as the polling does.
#include <string>

#include "ZEPImplRedfishSoftwareUpdate.h"
#include "ZEPRedfishUpdateJobMessage.h"
#include "fuzz_support.h"

namespace {

// Feeds two answers in turn to the job parser and then to the task parser, and passes the states
// of each successful parse on to the matching verdict function. The checks pin down which result
// codes may come back and that the states are non-empty and lower case by then. The job states
// live in the entry point and pass from the first answer to the second, while the task states
// start empty for each answer.
bool LowerCase(const std::string& text)
{
    // Only the bytes A to Z count as upper case, whatever the locale. An empty text passes, so
    // callers test for emptiness separately.
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') return false;
    }
    return true;
}

void Kind1(ZEPImplRedfishSoftwareUpdate& update, const std::string& answer, std::string& taskState,
           std::string& jobState, std::string& taskStatus)
{
    const int rc = update.parseJobStatus(answer, taskState, jobState, taskStatus);
    FUZZ_CHECK(rc == ZEP_SUCCESS || rc == ZEP_ERR_SYSINFO_JSON);
    if (rc == ZEP_SUCCESS) {
        // Nothing is demanded of the states after a failed parse; the verdict is asked for only
        // when all three are filled.
        FUZZ_CHECK(!taskState.empty() && !jobState.empty() && !taskStatus.empty());
        FUZZ_CHECK(LowerCase(taskState) && LowerCase(jobState) && LowerCase(taskStatus));
        const int verdict = update.validatejobstatus(taskState, jobState, taskStatus);
        FUZZ_CHECK(verdict == ZEP_SUCCESS || verdict == ZEP_ERR_JOB_FAILED ||
                   verdict == ZEP_ERR_JOB_SCHEDULED || verdict == ZEP_ERR_JOB_RUNNING);
    }
    // Checked after a failed parse too: the message and its id are either both set or both empty.
    const ZEPRedfishUpdateJobMessage message = ZEPRedfishUpdateJobMessage::CopyForCaller();
    FUZZ_CHECK(message.GetJobMessage().empty() == message.GetJobMessageID().empty());
}

void Kind2(ZEPImplRedfishSoftwareUpdate& update, const std::string& answer)
{
    std::string taskState;
    std::string taskStatus;
    const int rc = update.parseJobStatusJVB(answer, taskState, taskStatus);
    FUZZ_CHECK(rc == ZEP_SUCCESS || rc == ZEP_ERR_SYSINFO_JSON);
    if (rc != ZEP_SUCCESS) return;
    FUZZ_CHECK(!taskState.empty() && !taskStatus.empty());
    FUZZ_CHECK(LowerCase(taskState) && LowerCase(taskStatus));
    const int verdict = update.validatejobstatusJVB(taskState, taskStatus);
    FUZZ_CHECK(verdict == ZEP_SUCCESS || verdict == ZEP_ERR_JOB_RUNNING ||
               verdict == ZEP_ERR_JOB_FAILED);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = fuzz::Text(data, size);
    // The separator is built with a count because a plain "\0" literal would convert to an empty
    // string.
    const auto answers = fuzz::SplitOnce(input, std::string(1, '\0'));

    fuzz::OfflineConnection offline;
    ZEPImplRedfishSoftwareUpdate update(offline.connection, "/inventory", "/install", "/upload");

    // Called once per input and not between the answers, so the second answer is read as a later
    // poll of the same job.
    ZEPRedfishUpdateJobMessage::BeginJob();
    std::string taskState;
    std::string jobState;
    std::string taskStatus;
    Kind1(update, answers.first, taskState, jobState, taskStatus);
    Kind1(update, answers.second, taskState, jobState, taskStatus);

    Kind2(update, answers.first);
    Kind2(update, answers.second);
    return 0;
}
