/*
 * Reads one typed member from a JSON object, returning nothing rather than throwing when it is
 * absent or of another type.
 */
#include "core/update/JsonMembers.h"

#include <limits>

namespace vintrel::json_members {

std::optional<std::string> string(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

std::optional<std::int64_t> int64(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_number_integer()) return std::nullopt;
    // Large non-negative values are stored unsigned; one above INT64_MAX would wrap negative when
    // read as int64, so it is refused.
    if (member->is_number_unsigned() &&
        member->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return member->get<std::int64_t>();
}

}  // namespace vintrel::json_members
