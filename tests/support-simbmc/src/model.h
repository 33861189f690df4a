// The state of the simulated controller's Redfish resources and the
// answers built from it.
#ifndef ZEP_TESTS_SIMBMC_MODEL_H
#define ZEP_TESTS_SIMBMC_MODEL_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "json_doc.h"
#include "simbmc/controller.h"

namespace simbmc {

class Controller::Model {
public:
    explicit Model(Kind kind);

    // Answers one request (the server's handler).
    Response Handle(const Request& request);

    mutable std::mutex mutex;
    const Kind kind;

    // Update service.
    std::string serviceEnabled = "true";
    std::string inventoryUri;
    std::vector<std::pair<std::string, std::string>> installActions;
    std::string pushUri;
    std::string applyTime = "Immediate";

    // Inventory.
    std::vector<FirmwareItem> firmware;
    std::string etag = "W/\"inv-1\"";

    // System, manager, QV service.
    std::string systemId = "1234";
    std::string firmwareVersion = "7.10.30.00";
    std::vector<std::string> qvStatus{"Ready"};
    int qvCalls = 0;

    struct Edit {
        std::string path;
        std::string member;
        std::string json;
        bool remove = false;
    };
    std::vector<Edit> edits;

private:
    // One modelled answer before the edits are applied.
    struct Answer {
        int status = 200;
        JsonPtr doc;  // null: no body
        std::vector<std::pair<std::string, std::string>> headers;
    };

    static Answer error(int status);
    static Answer document(JsonPtr doc, int status = 200);
    Answer route(const Request& request);

    Answer updateService() const;
    Answer inventoryCollection() const;
    Answer firmwareMember(const FirmwareItem& item) const;
    Answer system() const;
    Answer manager() const;
    Answer qvStatusAction(const Request& request);

    std::string memberUri(const FirmwareItem& item) const;
    const FirmwareItem* findFirmware(const std::string& path) const;
};

}  // namespace simbmc

#endif
