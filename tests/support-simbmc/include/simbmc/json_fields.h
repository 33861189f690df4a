// An ordered set of JSON object members whose values are JSON texts, used
// to describe the members of the simulated controller's resources.
#ifndef ZEP_TESTS_SIMBMC_JSON_FIELDS_H
#define ZEP_TESTS_SIMBMC_JSON_FIELDS_H

#include <string>
#include <utility>
#include <vector>

namespace simbmc {

// The JSON text of a string value: Quote("a\"b") == "\"a\\\"b\"".
std::string Quote(const std::string& text);

class JsonFields {
public:
    // A string member; replaces a member of the same name in place.
    JsonFields& Text(const std::string& name, const std::string& value);
    // A member with any JSON value ("4660", "true", "null", "{}", ...);
    // throws std::invalid_argument when |json| is not JSON.
    JsonFields& Raw(const std::string& name, const std::string& json);
    JsonFields& Remove(const std::string& name);

    bool Has(const std::string& name) const;
    std::string Get(const std::string& name) const;  // JSON text, "" when absent
    const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace simbmc

#endif
