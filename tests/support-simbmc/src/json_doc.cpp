/*
 * Wraps cJSON so that trees have an owner, and edits them by slash-separated path or by lists of
 * named fields. JsonFields keeps each value as JSON text, checked on entry by RequireJson, and
 * AddFields later parses that text into a tree. Add and the helpers built on it hand a node's
 * ownership to its parent and give back a plain pointer, which stays usable while the parent keeps
 * the node. SetPath and RemovePath share splitPath and child, so both read a path in the same way.
 */
#include "json_doc.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace simbmc {
namespace {

// Returns at least one part, which lets SetPath and RemovePath call back() unchecked: "" gives one
// empty part. "a/b" gives "a" and "b"; "a/" gives "a" and an empty last part, because the loop
// also runs when start equals the size.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// A sign is not a digit, so "-1" is no index. The empty check is needed because find_first_not_of
// also returns npos for an empty string.
bool isIndex(const std::string& part)
{
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
}

// The parent's type decides how a part is read: "0" is a position in an array but a member name in
// an object. An array index past the end gives null, as does a missing member.
cJSON* child(cJSON* parent, const std::string& part)
{
    if (cJSON_IsArray(parent))
        return isIndex(part) ? cJSON_GetArrayItem(parent, std::atoi(part.c_str())) : nullptr;
    return cJSON_GetObjectItemCaseSensitive(parent, part.c_str());
}

}  // namespace

std::string Quote(const std::string& text)
{
    JsonPtr value(cJSON_CreateString(text.c_str()));
    return PrintJson(value.get());
}

// Quoting turns the value into a JSON string, so Get returns it with its quotes: the text ready
// comes back as "ready" in quotation marks.
JsonFields& JsonFields::Text(const std::string& name, const std::string& value)
{
    return Raw(name, Quote(value));
}

JsonFields& JsonFields::Raw(const std::string& name, const std::string& json)
{
    // Checked before the list is touched, so a throw leaves the fields as they were. AddFields
    // relies on this check when it parses the text again.
    RequireJson(json);
    // A repeated name keeps its first position and takes the new value, so names stay unique and
    // Remove can stop at the first match.
    for (auto& item : items_) {
        if (item.first == name) {
            item.second = json;
            return *this;
        }
    }
    items_.emplace_back(name, json);
    return *this;
}

JsonFields& JsonFields::Remove(const std::string& name)
{
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->first == name) {
            items_.erase(it);
            // Erasing invalidates the iterator, so the loop must end here.
            break;
        }
    }
    return *this;
}

bool JsonFields::Has(const std::string& name) const
{
    for (const auto& item : items_) {
        if (item.first == name) return true;
    }
    return false;
}

std::string JsonFields::Get(const std::string& name) const
{
    for (const auto& item : items_) {
        if (item.first == name) return item.second;
    }
    return "";
}

JsonPtr ParseJson(const std::string& text)
{
    return JsonPtr(cJSON_Parse(text.c_str()));
}

void RequireJson(const std::string& json)
{
    if (!ParseJson(json)) throw std::invalid_argument("simbmc: not JSON: " + json);
}

std::string PrintJson(const cJSON* item)
{
    // cJSON allocates the printed text; it is copied into a std::string and must be given back
    // through cJSON_free, not delete.
    char* printed = cJSON_PrintUnformatted(item);
    if (printed == nullptr) throw std::runtime_error("simbmc: cannot print JSON");
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

JsonPtr NewObject()
{
    return JsonPtr(cJSON_CreateObject());
}

cJSON* Add(cJSON* object, const char* name, JsonPtr value)
{
    // The object takes over the node, so the unique_ptr has to let go of it or the node would be
    // freed twice. cJSON does not look for an existing member of that name, which is why AddFields
    // checks first.
    cJSON* raw = value.release();
    cJSON_AddItemToObject(object, name, raw);
    return raw;
}

cJSON* AddText(cJSON* object, const char* name, const std::string& value)
{
    return Add(object, name, JsonPtr(cJSON_CreateString(value.c_str())));
}

cJSON* AddObject(cJSON* object, const char* name)
{
    return Add(object, name, NewObject());
}

void AddFields(cJSON* object, const JsonFields& fields)
{
    for (const auto& item : fields.Items()) {
        JsonPtr value = ParseJson(item.second);
        if (cJSON_GetObjectItemCaseSensitive(object, item.first.c_str()) != nullptr)
            cJSON_ReplaceItemInObjectCaseSensitive(object, item.first.c_str(), value.release());
        else
            Add(object, item.first.c_str(), std::move(value));
    }
}

JsonPtr Link(const std::string& uri)
{
    JsonPtr link = NewObject();
    AddText(link.get(), "@odata.id", uri);
    return link;
}

std::string TextMember(const cJSON* object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

// Parses before walking, so invalid JSON throws with the tree unchanged. A plain value in the
// middle of the path is replaced by an object: setting "A/B" to 1 in {"A":5} deletes A, adds an
// empty A and ends as {"A":{"B":1}}.
void SetPath(cJSON* root, const std::string& path, const std::string& json)
{
    JsonPtr value = ParseJson(json);
    if (!value) throw std::invalid_argument("simbmc: not JSON: " + json);
    std::vector<std::string> parts = splitPath(path);
    cJSON* node = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        cJSON* next = child(node, parts[i]);
        if (next == nullptr || !(cJSON_IsObject(next) || cJSON_IsArray(next))) {
            // Missing steps can be created by name in an object only. A missing or plain entry in
            // an array ends the call, and the unused value is freed with its JsonPtr.
            if (!cJSON_IsObject(node)) return;
            if (next != nullptr) cJSON_DeleteItemFromObjectCaseSensitive(node, parts[i].c_str());
            next = AddObject(node, parts[i].c_str());
        }
        node = next;
    }
    const std::string& last = parts.back();
    // In an array of two, "1" replaces the second entry, while "2" or a part that is not a number
    // appends.
    if (cJSON_IsArray(node)) {
        if (isIndex(last) && std::atoi(last.c_str()) < cJSON_GetArraySize(node))
            cJSON_ReplaceItemInArray(node, std::atoi(last.c_str()), value.release());
        else
            cJSON_AddItemToArray(node, value.release());
    } else if (cJSON_GetObjectItemCaseSensitive(node, last.c_str()) != nullptr) {
        cJSON_ReplaceItemInObjectCaseSensitive(node, last.c_str(), value.release());
    } else {
        cJSON_AddItemToObject(node, last.c_str(), value.release());
    }
}

void RemovePath(cJSON* root, const std::string& path)
{
    std::vector<std::string> parts = splitPath(path);
    cJSON* node = root;
    // Stops at the first missing step, so removing something below an absent member changes
    // nothing.
    for (size_t i = 0; i + 1 < parts.size() && node != nullptr; ++i) node = child(node, parts[i]);
    if (node == nullptr) return;
    const std::string& last = parts.back();
    if (cJSON_IsArray(node)) {
        // Later entries move down by one, so removing "Members/0" twice takes out the first two
        // entries.
        if (isIndex(last)) cJSON_DeleteItemFromArray(node, std::atoi(last.c_str()));
    } else {
        cJSON_DeleteItemFromObjectCaseSensitive(node, last.c_str());
    }
}

}  // namespace simbmc
