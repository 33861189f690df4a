// How a firmware-update program uses libzepredfish to push a package to a
// server's management controller.
//
//   zep_update_example --host HOST [--port PORT] --user USER
//                      --password-file FILE --package FILE [--log FILE]
//                      [--poll-interval SECONDS] [--max-wait SECONDS]
//                      [--apply-time 1|2] [--openbmc]
//
// The password is read from the first line of FILE (so that it never shows
// in the process list). The program:
//   1. initialises the library with a debug log,
//   2. creates the Basic authentication method and the inventory reader,
//   3. prints the controller's firmware inventory,
//   4. creates the update object and pushes the package,
//   5. follows the controller's job to its end,
//   6. prints the job message and the result code,
//   7. deletes what it created and finalises the library.
// It exits with 0 when the update completed, 1 otherwise (2 for bad usage).
//
// --openbmc takes the OpenBMC road instead (push URI, task monitor): see
// RunOpenBMCUpdate below.
#include <zep_redfish.h>
#include <zep_redfish_services.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ZEPImplRedfishSoftwareUpdate.h"

namespace {

struct Arguments {
    std::string host;
    long port = 0;
    std::string user;
    std::string passwordFile;
    std::string package;
    std::string log = "zepredfish-debug.log";
    int pollInterval = 10;
    int maxWait = 1800;
    int applyTime = 1;
    bool openbmc = false;
    std::string pushURI = "/redfish/v1/UpdateService";
};

void Usage(const char* program)
{
    std::fprintf(
        stderr,
        "usage: %s --host HOST [--port PORT] --user USER --password-file FILE\n"
        "          --package FILE [--log FILE] [--poll-interval SECONDS]\n"
        "          [--max-wait SECONDS] [--apply-time 1|2] [--openbmc [--push-uri PATH]]\n",
        program);
}

bool ParseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--openbmc") {
            args.openbmc = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (option == "--host")
            args.host = value;
        else if (option == "--port")
            args.port = std::strtol(value.c_str(), nullptr, 10);
        else if (option == "--user")
            args.user = value;
        else if (option == "--password-file")
            args.passwordFile = value;
        else if (option == "--package")
            args.package = value;
        else if (option == "--log")
            args.log = value;
        else if (option == "--poll-interval")
            args.pollInterval = std::atoi(value.c_str());
        else if (option == "--max-wait")
            args.maxWait = std::atoi(value.c_str());
        else if (option == "--apply-time")
            args.applyTime = std::atoi(value.c_str());
        else if (option == "--push-uri")
            args.pushURI = value;
        else
            return false;
    }
    return !args.host.empty() && !args.user.empty() && !args.passwordFile.empty() &&
           !args.package.empty();
}

bool ReadPassword(const std::string& file, std::string& password)
{
    std::ifstream in(file);
    if (!in) return false;
    std::getline(in, password);
    return true;
}

const char* Meaning(int code)
{
    switch (code) {
        case 0:
            return "update completed";
        case 0xE005:
            return "the update service does not name the resources an update needs";
        case 0xE007:
            return "the job could not be read";
        case 0xE008:
            return "the job was still running when the wait ran out";
        case 0xE009:
            return "the job failed";
        case 0xE00A:
            return "library not initialised";
        case 0xE00B:
            return "invalid argument (host, credentials)";
        case 0xE00D:
            return "the job is scheduled: it runs when the host restarts";
        default:
            if ((code & 0xF000) == 0xC000)
                return "the transfer failed (libcurl error in the low bits)";
            if ((code & 0xF000) == 0xE000 && (code & 0xFFF) >= 100)
                return "the controller answered with an HTTP error (status in the low bits)";
            return "the update failed";
    }
}

void PrintInventory(const ZEPRedfishConnection& connection)
{
    IZEPRedfishSoftwareInventory* rawReader = nullptr;
    int rc = API_ZEP_REDFISH::CreateRedfishInventoryIF(connection, &rawReader);
    if (rc != 0) {
        std::printf("inventory reader not available: 0x%X\n", rc);
        return;
    }
    std::unique_ptr<IZEPRedfishSoftwareInventory> reader(rawReader);
    IZEPRedfishInventoryResult* rawResult = nullptr;
    rc = reader->Inventory(&rawResult);
    std::unique_ptr<IZEPRedfishInventoryResult> result(rawResult);
    if (rc != 0 || !result) {
        std::printf("firmware inventory not readable: 0x%X\n", rc);
        return;
    }
    const std::vector<IZEPDeviceInfo*> devices = result->GetDeviceList();
    std::printf("firmware inventory (%zu installed components):\n", devices.size());
    for (const IZEPDeviceInfo* device : devices) {
        std::printf("  %-36s %-16s component %s, type %s\n", device->GetDisplayName().c_str(),
                    device->GetSoftwareVersion().c_str(), device->GetComponentId().c_str(),
                    device->GetComponentType().c_str());
    }
}

int RunKMOTEUpdate(const ZEPRedfishConnection& connection, const std::string& package)
{
    IZEPRedfishSoftwareUpdate* rawUpdate = nullptr;
    int rc = API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &rawUpdate);
    if (rc != 0) {
        std::printf("update object not available: 0x%X (%s)\n", rc, Meaning(rc));
        return rc;
    }
    std::unique_ptr<IZEPRedfishSoftwareUpdate> update(rawUpdate);

    std::printf("pushing %s and following the job ...\n", package.c_str());
    IZEPRedfishUpdateJobMessage* rawMessage = nullptr;
    rc = update->InstallPackage(package.c_str(), &rawMessage);
    std::unique_ptr<IZEPRedfishUpdateJobMessage> message(rawMessage);
    if (message) {
        std::printf("job message:    %s\n", message->GetJobMessage().c_str());
        std::printf("job message id: %s\n", message->GetJobMessageID().c_str());
    }
    return rc;
}

// The OpenBMC-based controller is recognised by the controller-kind query
// over the host's IPMI channel, which comes with token authentication; with
// Basic authentication every update object takes the kMOTE road. To show the
// OpenBMC road over Basic authentication this mode builds the library's
// (exported) update object itself, with the controller's push URI, and runs
// its OpenBMC road: apply-time PATCH, the package as the raw body, the task
// monitor, the task.
int RunOpenBMCUpdate(const ZEPRedfishConnection& connection, const std::string& pushURI,
                     const std::string& package)
{
    ZEPImplRedfishSoftwareUpdate update(connection, "/redfish/v1/UpdateService/FirmwareInventory",
                                        pushURI, "/redfish/v1/UpdateService/FirmwareInventory");
    std::printf("pushing %s to %s and following the task ...\n", package.c_str(), pushURI.c_str());
    return update.InstallPackageJVB(package.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!ParseArguments(argc, argv, args)) {
        Usage(argv[0]);
        return 2;
    }
    std::string password;
    if (!ReadPassword(args.passwordFile, password)) {
        std::fprintf(stderr, "cannot read the password file %s\n", args.passwordFile.c_str());
        return 2;
    }

    // 1. The library, with its debug log.
    ZEPRedfishLibInitParam init = {args.log.c_str()};
    int rc = API_ZEP_REDFISH::Initialize(init);
    if (rc != 0) {
        std::fprintf(stderr, "Initialize failed: 0x%X\n", rc);
        return 1;
    }

    // 2. Credentials and the connection. The options set how the job is
    //    followed; the authentication object and the options must outlive
    //    every object built on the connection.
    IZEPRedfishBasicAuthMethod* rawAuth = nullptr;
    rc = API_ZEP_REDFISH::CreateRedfishBasicAuthIF(args.user, password, &rawAuth);
    password.assign(password.size(), '\0');
    std::unique_ptr<IZEPRedfishBasicAuthMethod> auth(rawAuth);
    if (rc == 0) {
        ZEPRedfishUpdateOptions options = {false,         300, 30, args.maxWait, args.pollInterval,
                                           args.applyTime};
        ZEPRedfishConnection connection{};
        connection.socket.addressFamily = 2;  // the library takes the family the host resolves to
        connection.socket.port = args.port;
        connection.socket.host = args.host;
        connection.authentication.kind = 1;  // HTTP Basic
        connection.authentication.method = auth.get();
        connection.options = &options;

        // 3.-6.
        if (args.openbmc) {
            rc = RunOpenBMCUpdate(connection, args.pushURI, args.package);
        } else {
            PrintInventory(connection);
            rc = RunKMOTEUpdate(connection, args.package);
        }
        std::printf("result: 0x%X (%s)\n", rc, Meaning(rc));
    } else {
        std::fprintf(stderr, "CreateRedfishBasicAuthIF failed: 0x%X\n", rc);
    }

    // 7. Objects first, then the library.
    auth.reset();
    API_ZEP_REDFISH::Finalize();
    std::printf("debug log: %s\n", args.log.c_str());
    return rc == 0 ? 0 : 1;
}
