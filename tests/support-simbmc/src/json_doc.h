// cJSON with ownership, and the edits a test applies to a modelled answer.
#ifndef ZEP_TESTS_SIMBMC_JSON_DOC_H
#define ZEP_TESTS_SIMBMC_JSON_DOC_H

#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "simbmc/json_fields.h"

namespace simbmc {

struct JsonDelete {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDelete>;

// Null when |text| is not JSON.
JsonPtr ParseJson(const std::string& text);
// Throws std::invalid_argument when |json| is not JSON.
void RequireJson(const std::string& json);
std::string PrintJson(const cJSON* item);

JsonPtr NewObject();
// Adds |name| = |child| to |object| and returns the child.
cJSON* Add(cJSON* object, const char* name, JsonPtr child);
cJSON* AddText(cJSON* object, const char* name, const std::string& value);
cJSON* AddObject(cJSON* object, const char* name);
// Adds every member of |fields| in order; a member of the same name is replaced.
void AddFields(cJSON* object, const JsonFields& fields);
// {"@odata.id": uri}
JsonPtr Link(const std::string& uri);

// The text of a string member, "" when missing or not a string (exact name).
std::string TextMember(const cJSON* object, const char* name);

// Member paths are member names joined by '/', a number selecting an array
// entry: "Oem/Zarn/ZarnSystem/SystemID", "Members/0/@odata.id".
// Sets the member to |json| (parsed), creating missing objects on the way.
void SetPath(cJSON* root, const std::string& path, const std::string& json);
// Removes the member if it exists.
void RemovePath(cJSON* root, const std::string& path);

}  // namespace simbmc

#endif
