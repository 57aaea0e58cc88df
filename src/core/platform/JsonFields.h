#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/DecodingError.h"

namespace vintrel {

// Reads the fields of one JSON object strictly, for stored documents and network answers alike: a
// required field that is missing, null or of another type throws DecodingError. With Keys::fromSnakeCase a field name matches every key that
// converts to it ("max_slots" and "maxSlots" -> maxSlots; "ram_gb" -> ramGb, "ram_g_b" -> ramGB).
class JsonFields {
public:
    enum class Keys { exact, fromSnakeCase };

    // Parses text, which must be one JSON object nested no deeper than bounded_json::kMaximumDepth
    // (anything else is DecodingError dataCorrupted). The fields own the parsed document.
    static JsonFields parse(std::string_view text, Keys keys);
    // Reads value in place, never copying it: value must be an object and outlive these fields.
    JsonFields(const nlohmann::json& value, Keys keys, std::string path = {});
    JsonFields(nlohmann::json&&, Keys, std::string = {}) = delete;

    // The key conversion: words after the first capitalised (rest lower-cased), underscores
    // dropped; a key without inner underscores stays as it is; edge underscores are kept.
    static std::string convertFromSnakeCase(std::string_view key);

    bool has(std::string_view name) const;
    // Present and not null: the test for a field that keeps a default when left out.
    bool hasValue(std::string_view name) const;
    std::string string(std::string_view name) const;
    // Nothing when the key is missing or null.
    std::optional<std::string> optionalString(std::string_view name) const;
    double number(std::string_view name) const;
    // Integral numbers only (3 or 3.0, not 3.5).
    std::int64_t integer(std::string_view name) const;
    bool boolean(std::string_view name) const;
    // An array whose every element is a string.
    std::vector<std::string> stringList(std::string_view name) const;
    // The object under name, read in place (it shares the document these fields read).
    JsonFields object(std::string_view name) const;

private:
    JsonFields(std::shared_ptr<const nlohmann::json> document, const nlohmann::json& value, Keys keys,
               std::string path);

    const nlohmann::json* find(std::string_view name) const;
    const nlohmann::json& require(std::string_view name) const;
    std::string pathOf(std::string_view name) const;

    std::shared_ptr<const nlohmann::json> document_;  // set when these fields own what they read
    const nlohmann::json* value_;
    Keys keys_;
    std::string path_;
};

}  // namespace vintrel
