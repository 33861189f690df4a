// The ESXi virtual-switch commands: a standard virtual switch
// "vSwitchkMOTEvusb" with the USB uplink "vusb0", the port group
// "kMOTE Network" with its policies and a VMkernel interface with the host's
// static address on it, built, checked and removed with esxcli and
// esxcfg-vmknic; and the wait for the controller's USB network device.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "ZEPESXiSupport.h"
#include "zep_esxi_vswitch.h"
#include "zep_redfish.h"

namespace {

// Reads |text| as one decimal octet: one to three digits, no sign, no
// leading zero unless it is "0", at most 255.
bool readOctet(const std::string& text, int* value)
{
    // The three-character limit keeps the number at 999 or below, so strtol further down cannot
    // overflow and the test against 255 is enough.
    if (text.empty() || text.size() > 3) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    // "0" passes but "01" and "00" do not: some address parsers read a leading zero as octal, so
    // the same text could name two different addresses.
    if (text.size() > 1 && text[0] == '0') return false;
    const long number = strtol(text.c_str(), nullptr, 10);
    if (number > 255) return false;
    *value = static_cast<int>(number);
    return true;
}

}  // namespace

bool ZEPESXiHostAddress(const std::string& controller, std::string* host)
{
    int octets[4] = {0, 0, 0, 0};
    std::string::size_type start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string::size_type dot = controller.find('.', start);
        // The first three parts must be followed by a dot and the fourth must not. "1.2.3" fails
        // at i = 2, where no dot is left, and "1.2.3.4.5" fails at i = 3, where one still follows.
        if ((i < 3) != (dot != std::string::npos)) return false;
        const std::string part =
            controller.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!readOctet(part, &octets[i])) return false;
        // After the fourth part |dot| is npos and this sum wraps to 0; the loop ends there, so the
        // value is not used.
        start = dot + 1;
    }
    // The last octet plus one must stay a host address of the /24 (not the
    // broadcast address 255, nor beyond the octet's range).
    if (octets[3] + 1 > 254) return false;
    const std::string::size_type last = controller.rfind('.');
    *host = controller.substr(0, last) + "." + std::to_string(octets[3] + 1);
    return true;
}

// Runs the command through the shell and blocks until it ends. What it prints is appended to
// |output|, which is never cleared here. True means that the command ended normally with exit code
// 0; a failed start, a signal or any other code is false. popen captures standard output only, so
// callers add "2>&1" to get error texts into their log messages.
bool ExecuteUserCommand(std::string command, std::string& output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    // append() is given the byte count, so the piece needs no terminating zero.
    char piece[100];
    size_t count;
    while ((count = fread(piece, 1, sizeof(piece) - 1, pipe)) > 0) output.append(piece, count);
    // pclose returns a wait status, not the exit code, hence the macros below. For a pipeline the
    // shell reports the status of its last command, which is what lets callers test for a match
    // with grep.
    const int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every command of one operation appends to the same output, so a message
// shows the output of all its commands so far.
bool ZEPESXiVirtualSwitchManager::ConfigureVirtualSwitch()
{
    std::string output;
    // The switch has to come first, since the uplink and the port group are both added to it by
    // name. A failure here or below returns at once and leaves the finished steps in place;
    // Setup() removes them.
    if (!ExecuteUserCommand(
            "esxcli network vswitch standard add --vswitch-name=vSwitchkMOTEvusb 2>&1", output)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error to create vSwitch (%s)", output.c_str());
        return false;
    }
    if (!ExecuteUserCommand("esxcli network vswitch standard uplink add --uplink-name=vusb0 "
                            "--vswitch-name=vSwitchkMOTEvusb 2>&1",
                            output)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error to add uplink (%s)", output.c_str());
        return false;
    }
    if (!ExecuteUserCommand(
            "esxcli network vswitch standard portgroup add --portgroup-name=\"kMOTE Network\" "
            "--vswitch-name=vSwitchkMOTEvusb 2>&1",
            output)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error to create port group (%s)",
                                output.c_str());
        return false;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                            "Successfully created vSwitch, uplink added and created port group.");
    return true;
}

// Needs the switch, uplink and port group from ConfigureVirtualSwitch(), as the commands address
// them by name. Stops at the first command that fails.
bool ZEPESXiVirtualSwitchManager::AddPolicykMOTENetwork()
{
    std::string output;
    // "-u" makes the port group use the security settings of its switch, so the values set by the
    // next command hold for it too.
    if (!ExecuteUserCommand(
            "esxcli network vswitch standard portgroup policy security set -u -p \"kMOTE "
            "Network\" 2>&1 ",
            output)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error to add portgroup policy (%s)",
                                output.c_str());
        return false;
    }
    // Both options are set to false: "-f" for forged transmits and "-m" for MAC address changes.
    if (!ExecuteUserCommand(
            "esxcli network vswitch standard policy security set -v vSwitchkMOTEvusb -f false "
            "-m false 2>&1",
            output)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error to add policy (%s)", output.c_str());
        return false;
    }
    // Names vusb0 as the active uplink, so it must already be attached to the switch.
    if (!ExecuteUserCommand(
            "esxcli network vswitch standard policy failover set -a=vusb0 -v vSwitchkMOTEvusb "
            "2>&1",
            output)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error to add failover policy (%s)",
                                output.c_str());
        return false;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Successfully added standard policy to vSwitch.");
    return true;
}

// Adds the VMkernel interface to the port group, which must already exist. An address that fails
// the check ends the method before any command is run.
bool ZEPESXiVirtualSwitchManager::CreateVMNicStatic()
{
    // Only a checked dotted-decimal address reaches the shell.
    std::string host;
    if (!ZEPESXiHostAddress(m_address, &host)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error to add IP vSwitch (not a usable IPv4 address)");
        return false;
    }
    std::string output;
    const std::string command =
        "esxcfg-vmknic -a  -p \"kMOTE Network\" -i " + host + " -n 255.255.255.0 2>&1";
    if (!ExecuteUserCommand(command, output)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error to add IP vSwitch (%s)", output.c_str());
        return false;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Successfully added static IP to vSwitch");
    return true;
}

// Takes the parts down in the reverse order of their creation: interface, port group, switch. The
// results are ignored on purpose of the sequence, so a part that does not exist does not keep the
// later ones from being removed. The return value is true in every case and says nothing about the
// commands.
bool ZEPESXiVirtualSwitchManager::Cleanup()
{
    std::string output;
    ExecuteUserCommand("esxcfg-vmknic -d -p \"kMOTE Network\" 2>&1", output);
    ExecuteUserCommand(
        "esxcli network vswitch standard portgroup remove --portgroup-name=\"kMOTE Network\" "
        "--vswitch-name=vSwitchkMOTEvusb 2>&1",
        output);
    ExecuteUserCommand(
        "esxcli network vswitch standard remove --vswitch-name=vSwitchkMOTEvusb 2>&1", output);
    return true;
}

// The && chain fixes the order, as each step builds on the one before, and skips the rest after a
// failure. Cleanup() then removes a half-built setup, which would otherwise make the next attempt
// fail when it adds the switch again.
bool ZEPESXiVirtualSwitchManager::Setup()
{
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Setting up the environment for usbnic channel.");
    if (ConfigureVirtualSwitch() && AddPolicykMOTENetwork() && CreateVMNicStatic()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Successfully created environment.");
        return true;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error while setting up environment.");
    Cleanup();
    return false;
}

// Keeps the existing configuration when all three listings succeed, otherwise rebuilds it. egrep
// exits with 0 only if a line matched, so a missing name counts as a failed command.
bool ZEPESXiVirtualSwitchManager::VerifyVMNicReSetup()
{
    std::string output;
    if (ExecuteUserCommand(
            "esxcli network vswitch standard list --vswitch-name=vSwitchkMOTEvusb 2>&1", output) &&
        ExecuteUserCommand("esxcli network vswitch standard list | egrep 'vusb0' 2>&1", output) &&
        ExecuteUserCommand("esxcli network vswitch standard list | egrep 'kMOTE Network' 2>&1",
                           output)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Successfully vSwitch validated.");
        return true;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                            "Re-configure vSwitch configuration to create communication env.");
    // Leftovers must go first, because Setup() starts by adding the switch and fails if that name
    // is still taken.
    Cleanup();
    const bool result = Setup();
    // The pause follows a failed rebuild as well as a good one; |result| already holds the
    // outcome.
    sleep(2);
    return result;
}

// Polls up to six times and sleeps two seconds before each try, so a device found on the third try
// is reported after about 6 seconds and a time-out takes about 12, plus the run time of the
// commands. The calling thread is blocked meanwhile.
bool ZEPESXiVirtualSwitchManager::WaitUSBNICMappedToOS()
{
    std::string output;
    for (int attempt = 0; attempt < 6; ++attempt) {
        sleep(2);
        if (ExecuteUserCommand("lsusb | grep 6b2d:a102 2>&1", output)) {
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "USB-NIC IP Address mapped to host OS");
            return true;
        }
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Time out for usbnic ip mapping to host os; %s",
                            output.c_str());
    return false;
}
