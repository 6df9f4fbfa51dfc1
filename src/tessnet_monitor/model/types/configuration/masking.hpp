#pragma once

// Configuration values on their way to a log. A field whose schema is marked sensitive
// holds a secret (a password, a key): the console shows it in a password box, and no log
// or monitor log entry may carry it in the clear. Whatever writes a configuration record
// into a log writes the masked copy made here, never the record itself.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessnet_monitor/model/types/configuration/requests.hpp"
#include "tessnet_monitor/model/types/configuration/snapshots.hpp"
#include "tessnet_monitor/model/types/configuration/values.hpp"

namespace tessnet_monitor::model::types::configuration {

// Which field values of one resource must not be logged. A path that no known schema
// describes is masked too: a value whose schema has not arrived yet (or never will) may
// be a secret, so only what is known to be harmless is logged as it is.
class SensitiveFields {
  public:
    // Nothing known: every value is masked.
    SensitiveFields() = default;
    explicit SensitiveFields(const std::vector<TessnetConfigFieldSchema>& schemas);
    // The schemas of one resource from a connection's schema map ("configurationFields").
    static SensitiveFields of_resource(
        const std::map<std::string, std::vector<TessnetConfigFieldSchema>>& fields,
        std::string_view resource_id);

    bool masks(std::string_view path) const;

  private:
    std::set<std::string, std::less<>> harmless_;
};

// The value as a log may show it: "[REDACTED]" as a string value in place of any payload;
// an unset value hides nothing and stays unset.
TessnetConfigValue masked(const TessnetConfigValue& value);

// Copies with every masked field's value replaced.
std::vector<TessnetConfigFieldValue> masked(const std::vector<TessnetConfigFieldValue>& values,
                                            const SensitiveFields& sensitive);
TessnetConfigSnapshot masked(const TessnetConfigSnapshot& snapshot,
                             const SensitiveFields& sensitive);
TessnetConfigPatchRequest masked(const TessnetConfigPatchRequest& request,
                                 const SensitiveFields& sensitive);
// A sensitive field's default may be a factory secret; it is masked like a value.
TessnetConfigFieldSchema masked(const TessnetConfigFieldSchema& schema);

// Compact JSON of the masked copies, for log fields.
std::string log_text(const TessnetConfigPatchRequest& request, const SensitiveFields& sensitive);
std::string log_text(const TessnetConfigSnapshot& snapshot, const SensitiveFields& sensitive);

}  // namespace tessnet_monitor::model::types::configuration
