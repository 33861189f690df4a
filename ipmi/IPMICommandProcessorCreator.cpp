/*
 * Hands out a processor only once its device is open; the unique_ptr deletes it when opening
 * fails.
 */
#include "IPMICommandProcessorCreator.h"

#include <memory>

#include "IPMIProcessor.h"
#include "NUVIPMIResults.h"

IIPMICommandProcessor* IPMICommandProcessorCreator::Create()
{
    std::unique_ptr<IPMIProcessor> processor(new IPMIProcessor());
    if (processor->Initialize() != NUVIPMI_RESULT_SUCCESS) return nullptr;
    return processor.release();
}
