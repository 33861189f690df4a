// The simulated host every test runs on.
//
// Each test process gets a sandbox directory (its working directory at the
// start) and a simulated operating system around the library:
//  * fixed absolute paths (release files, package directories, the ESXi
//    library path) are redirected into the sandbox's "hostroot";
//  * the uname system name and the executable path seen by the library can
//    be set;
//  * the library's sleeps and select time-outs run on a virtual clock, so a
//    test asserts how long the library would have slept without waiting (a
//    select on real sockets waits for real, up to a short real bound);
//  * shell tools the library runs (lsmod, modprobe, rmmod, grep of
//    modules.builtin, esxcli, esxcfg-vmknic, lsusb, wget, ...) are fake
//    executables first on PATH that record their arguments and exit with a
//    scripted status; egrep records its arguments and filters for real; the
//    command texts the library gives popen are recorded;
//  * device nodes can be faked at the open/ioctl/select/close boundary.
// Only calls made by libzepredfish itself see the simulated clock, uname,
// executable path and devices; path redirection applies to the fixed
// prefixes only, which nothing else in a test process touches.
#ifndef ZEP_TESTS_SIMHOST_H
#define ZEP_TESTS_SIMHOST_H

#include <sys/select.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simhost {

// ---- sandbox -------------------------------------------------------------
const std::string& Root();
std::string Path(const std::string& relative);
void WriteFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
void MakeDirs(const std::string& path);

// ---- fixed absolute paths ------------------------------------------------
// Where an absolute path of the host lands in the sandbox:
// HostPath("/etc/vmware-release") == Root() + "/hostroot/etc/vmware-release".
// Redirected by default: "/etc/vmware-release", "/opt/zarn/", "/scratch/",
// "/lib64/libcurl", "/lib/modules/" (the last one for the fake grep).
std::string HostPath(const std::string& absolute);
void RedirectPrefix(const std::string& absolutePrefix);
// Adds a directory to the dynamic linker's default search as the library
// sees it: a bare library name that exists there is loaded from there.
void AddLibrarySearchDir(const std::string& directory);

// ---- identity ------------------------------------------------------------
void SetSystemName(const std::string& sysname);  // "" restores the real one
void SetExecutablePath(const std::string& path);  // what /proc/self/exe reads as; "" restores
void FailExecutablePath(bool fail);                // readlink("/proc/self/exe") fails

// ---- virtual clock ---------------------------------------------------------
// Total seconds the library slept (sleep, usleep, nanosleep, select
// time-outs), and each single wait in order.
double SleptSeconds();
std::vector<double> Sleeps();
void ResetClock();
// Advances the clock as if the library had waited (for fake devices).
void AdvanceClock(double seconds);
// Called on the library's thread after each of its sleeps has been put on
// the virtual clock, with the clock's new total: fakes that act on virtual
// time (a host daemon answering after a while) hook in here. An empty hook
// removes it.
using SleepHook = std::function<void(double now)>;
void SetSleepHook(SleepHook hook);
// A select of the library on real descriptors only (a netlink socket) waits
// in real time, but at most this many real seconds (default 1); if nothing
// became ready by then, its whole time-out is recorded as one wait and it
// returns 0. A select that ends because a descriptor became ready records
// nothing.
void SetRealWaitBound(double seconds);
double RealWaitBound();

// ---- fake shell tools ------------------------------------------------------
// Installs (or reprograms) a fake tool in the sandbox's bin directory, first
// on PATH. Call k exits with statuses[k] (the last one repeats; none means
// 0) and prints |output|.
void FakeTool(const std::string& name, const std::vector<int>& statuses = {0},
              const std::string& output = "");
// Argument lines of every call of a fake tool, in order.
std::vector<std::string> ToolCalls(const std::string& name);
// Writes an executable script into the sandbox.
void WriteScript(const std::string& path, const std::string& body);
// Command texts the library handed to popen, in order.
std::vector<std::string> ShellCommands();

// ---- fake devices ----------------------------------------------------------
class FakeDevice {
public:
    virtual ~FakeDevice() {}
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual bool Readable(int fd) = 0;
    virtual void Closed(int fd) = 0;
    // Virtual seconds until |fd| becomes readable while nothing is readable
    // yet, or a negative value when nothing is on the way. A select by the
    // library that waits on the descriptor then ends early, with the clock
    // advanced by this much.
    virtual double ReadyIn(int /*fd*/) { return -1; }
};
// Called for every open by the library; returns a descriptor (from
// AdoptDescriptor) to take the open over, -1 with errno set to fail it, or
// -2 to let the real open run.
using OpenHook = std::function<int(const char* path, int flags)>;
void SetOpenHook(OpenHook hook);
// Creates a real descriptor (so close and select bookkeeping stay valid)
// owned by |device|.
int AdoptDescriptor(FakeDevice* device);

// Is |address| inside libzepredfish's code?
bool IsLibraryAddress(const void* address);

}  // namespace simhost

#endif
