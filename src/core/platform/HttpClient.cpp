/*
 * Finds the first response header whose name matches regardless of letter case, or nothing when
 * none does.
 */
#include "core/platform/HttpClient.h"

#include <strings.h>

namespace vintrel {

std::optional<std::string> HttpResponseHead::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && ::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

}  // namespace vintrel
