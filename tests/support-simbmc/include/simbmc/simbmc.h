// The simulated management controller, HTTPS (Redfish) side.
//
//   #include "simbmc/simbmc.h"      (every test links the simbmc library)
//
// simbmc::Server is a real HTTPS server built on cpp-httplib and OpenSSL.
// It runs its own threads on real time (the simulated host's virtual clock
// only affects libzepredfish's own calls):
//  * listens on 127.0.0.1 and, when the machine has it, on ::1 with the
//    same port, which the kernel picks: Port(), Url(path[, ipv6]);
//  * presents a self-signed certificate (CN localhost, SAN localhost,
//    127.0.0.1, ::1) generated at start into StorageDir() (default: a new
//    "simbmc-XXXXXX" directory in the current directory, i.e. the test's
//    sandbox): CertificateFile(), KeyFile();
//  * accepts HTTP Basic credentials (ServerOptions user/password, default
//    root/calvin) or "Authorization: bearer <token>" (scheme in any letter
//    case) when a token is set, and answers 401 to anything else;
//  * serves one request per connection ("Connection: close");
//  * with ServerOptions offerHttp2 also offers "h2" over ALPN and speaks
//    HTTP/2 (libnghttp2) with a client that picks it, as a controller
//    behind an HTTP/2 front end does: such requests are recorded with
//    version "HTTP/2", and the answers' header names go out in lower case;
//  * records every request, in arrival order: Requests(), Requests(method,
//    path), Count(method, path). A simbmc::Request holds the request line,
//    the header lines exactly as sent and in the order received (names,
//    values and whole lines), the raw head, the body and the multipart parts
//    (name, filename, content type, content). A payload above memoryLimit
//    (64 KiB by default) is streamed to a file in StorageDir() as it
//    arrives: Payload::InFile(), Payload::file, Payload::Read();
//  * answers from scripts first: Script(method, path, {answers...}) gives
//    the k-th matching request answers[k] and repeats the last one; method
//    "*" matches every method, path matches the whole target or the path.
//    A simbmc::Response is a status with headers and body (Json, Text,
//    Status, Error, Redirect; Streamed(size) for a body of |size| bytes made
//    as it is sent), optionally After(seconds) of real delay, or
//    an action: Drop() closes the connection without answering, Stall()
//    keeps it open and silent until the server stops (a client needs a
//    low-speed abort to get out), Model() passes the request on to the
//    handler. Fault(path, status) makes every method on path answer a
//    Redfish error document with that status;
//  * StallConnections(true) accepts each new connection and then does
//    nothing at all, not even the TLS handshake (a client needs a connect
//    time-out to get out); StalledConnections() counts them;
//  * otherwise asks the handler set with SetHandler (the controller model),
//    or answers 404;
//  * never passes on a body that is not whole: one that ends before its
//    Content-Length or last chunk (the client hung up or fell silent for
//    readTimeoutSeconds) or a multipart body without its closing boundary
//    is answered 400 and recorded with outcome "incomplete", and no script
//    or model sees it (ServerOptions passIncompleteBodies makes a lax
//    controller that passes it on as it came, still recorded
//    "incomplete"); OnBodyBytes(observer) watches the body bytes as they
//    arrive and can cut the connection mid-body (outcome "dropped").
// Stop() (and the destructor) wakes every delayed and stalled answer,
// closes every connection and joins the threads.
//
// simbmc::Controller(Kind::Kmote or Kind::OpenBmc) is a Server with a
// Redfish model that a test configures through C++ calls (controller.h);
// scripts on the server still come first. It serves:
//  * "/redfish/v1/UpdateService": "ServiceEnabled" (SetServiceEnabled),
//    "FirmwareInventory" (SetInventoryUri), kind 1 "Actions"/"Oem" install
//    actions (SetInstallActions, InstallUri), kind 2 "HttpPushUri"
//    (SetPushUri; by default the update service itself) and
//    "HttpPushUriOptions";
//  * the firmware inventory collection with an "ETag" header
//    (SetInventoryETag) and its members (AddFirmware, SetFirmware,
//    SampleInventory): simbmc::FirmwareItem::Kmote(id, name, version)
//    .Oem("ComponentID", "159").Oem("DeviceID", "165F")... with the
//    "Oem"/"Zarn"/"ZarnSoftwareInventory" block, or FirmwareItem::OpenBmc(id,
//    description, version, softwareId) with "InstanceType" "Installed";
//  * the system resource with "Oem"/"Zarn"/"ZarnSystem"/"SystemID"
//    (SetSystemId), the manager with "FirmwareVersion" (SetFirmwareVersion),
//    the QV status action whose "QVStatus" follows SetQvStatus({...}) over
//    successive calls (QvCalls);
//  * kind 1 update: a multipart POST to the inventory collection is the
//    upload: "If-Match" must equal the "ETag" when sent (412 otherwise;
//    SetRequireIfMatch makes it mandatory, 428), the file part is stored
//    (Uploads(): ifMatch, fileName, filenameField, content) and the answer
//    is 201 with "Location" of the new image; the install action (POST of
//    "SoftwareIdentityURIs" naming uploaded images, "InstallUpon") answers
//    202 with the "Location" of a new job (Installs(), NextJobUri()); each job read shows
//    the next JobStep of SetJobSteps({JobStep::Running(), ...}) ("TaskState",
//    "TaskStatus", "Oem"/"Zarn" "JobState", "Message", "MessageId"), the
//    last repeating; the jobs collection lists install jobs and AddJob(id,
//    jobType, deleteStatus) ones, DELETE removes a job or answers its
//    refusal status (JobUris, DeletedJobs); the reset action records its
//    "ResetType" (Resets) and answers 204;
//  * kind 2 update: PATCH of the push URI sets "HttpPushUriOptions"/
//    "HttpPushUriApplyTime"/"ApplyTime" (ApplyTime, ApplyTimes); POST of
//    the push URI stores the raw body (Pushes) and answers 202 with the
//    "Location" of a task monitor ".../Tasks/N/Monitor" (NextTaskUri,
//    SetTaskMonitorSuffix); monitor and task
//    ".../Tasks/N" reads follow SetTaskSteps(monitor, task) (the monitor
//    answers 202 while the task runs);
//  * members missing or changed in any answer: Omit(path, "A/B/C"),
//    Override(path, "A/B", json); faults: Fault(path, 401), or
//    Answer(method, path, Response::Text("not json")).
// Unknown paths answer 404, known ones with another method 405, an action
// whose body is not a JSON object 400.
//
// The program zep-simbmc (build/tests/support-simbmc/zep-simbmc) serves a
// Controller with SampleInventory until SIGTERM or SIGINT; it prints
// "port=N", "cert=PATH" and "dir=PATH" lines (also into --info-file FILE,
// which appears whole). Options: --kind 1|2, --user, --password, --token, --token-file,
// --job-polls N (running reads before the job or task ends), --job-result
// completed|failed|scheduled, --qv-not-ready N, --dir (kept; without it a
// new directory under $TMPDIR that the program removes when it stops),
// --no-ipv6, --verbose, --help (prints them and exits 0).
//
// Example:
//   simbmc::Controller bmc(simbmc::Kind::Kmote);
//   bmc.SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
//   bmc.SetJobSteps({simbmc::JobStep::Running(), simbmc::JobStep::Scheduled()});
//   bmc.Script("GET", simbmc::kInventoryPath,
//              {simbmc::Response::Error(503), simbmc::Response::Model()});
//   ... the library talks to host "127.0.0.1", port bmc.Port(), with
//       user "root" and password "calvin" ...
//   EXPECT_EQ(2u, bmc.Count("GET", simbmc::kInventoryPath));
//   EXPECT_EQ("W/\"inv-1\"", bmc.Uploads().at(0).ifMatch);
#ifndef ZEP_TESTS_SIMBMC_SIMBMC_H
#define ZEP_TESTS_SIMBMC_SIMBMC_H

#include "simbmc/controller.h"
#include "simbmc/server.h"

#endif
