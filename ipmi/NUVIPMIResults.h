// Result codes of the IPMI access library.
#ifndef NUV_IPMI_NUVIPMIRESULTS_H
#define NUV_IPMI_NUVIPMIRESULTS_H

// Success.
constexpr unsigned int NUVIPMI_RESULT_SUCCESS = 0;
// None of the IPMI kernel modules could be loaded.
constexpr unsigned int NUVIPMI_RESULT_NO_DRIVER = 1;
// No request record, or the thread's session could not open the device.
constexpr unsigned int NUVIPMI_RESULT_NO_DEVICE = 0x101;
// The request could not be sent, its reply did not fit, or no matching
// reply arrived (also: the device processor could not open the device).
constexpr unsigned int NUVIPMI_RESULT_EXCHANGE_FAILED = 0x140;

#endif
