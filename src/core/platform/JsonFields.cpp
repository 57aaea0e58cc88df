/*
 * Reads typed fields out of one JSON object and throws DecodingError, with the field's dotted
 * path, when a value is missing, null or of the wrong kind. Every getter goes through find, which
 * scans the object's keys, converting them from snake case when asked, and most go through
 * require, which tells an absent key from a null one. Fields made by parse own the document, and
 * nested fields share that ownership; fields built on a borrowed value hold no owner.
 */
#include "core/platform/JsonFields.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "core/platform/BoundedJson.h"

namespace vintrel {

JsonFields JsonFields::parse(std::string_view text, Keys keys) {
    auto document = std::make_shared<const nlohmann::json>(bounded_json::parse(text));
    // bounded_json hands back a discarded value for text it rejects, and the error carries an
    // empty path because no field is involved yet.
    if (document->is_discarded()) throw DecodingError(DecodingError::Code::dataCorrupted, "");
    // The reference is taken before the pointer is moved, and the json object stays where it is on
    // the heap, so the reference stays good.
    const nlohmann::json& root = *document;
    return JsonFields(std::move(document), root, keys, {});
}

JsonFields::JsonFields(const nlohmann::json& value, Keys keys, std::string path)
    : JsonFields(nullptr, value, keys, std::move(path)) {}

JsonFields::JsonFields(std::shared_ptr<const nlohmann::json> document, const nlohmann::json& value, Keys keys,
                       std::string path)
    : document_(std::move(document)), value_(&value), keys_(keys), path_(std::move(path)) {
    // Null is tested first so it reports valueNotFound rather than typeMismatch; for parse, a
    // top-level null or non-object fails here with an empty path.
    if (value_->is_null()) throw DecodingError(DecodingError::Code::valueNotFound, path_);
    if (!value_->is_object()) throw DecodingError(DecodingError::Code::typeMismatch, path_);
}

std::string JsonFields::convertFromSnakeCase(std::string_view key) {
    // Edge underscores are set aside and put back at the end: "_max_slots_" converts its core
    // "max_slots" to "maxSlots" and returns "_maxSlots_"; a key of underscores only is returned as
    // it is.
    const auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);
    const auto last = key.find_last_not_of('_');
    const std::string_view core = key.substr(first, last - first + 1);
    std::string joined;
    std::size_t words = 0;
    // The bound includes core.size() so the last word, which has no trailing underscore, is still
    // read; empty words from doubled underscores are skipped, so "a__b" gives "aB".
    for (std::size_t start = 0; start <= core.size();) {
        auto end = core.find('_', start);
        if (end == std::string_view::npos) end = core.size();
        const std::string_view word = core.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const auto c = static_cast<unsigned char>(word[i]);
            const bool upper = words > 0 && i == 0;
            joined.push_back(static_cast<char>(upper ? std::toupper(c) : std::tolower(c)));
        }
        ++words;
    }
    // A single word comes back untouched, not lower-cased: "Max" stays "Max".
    if (words <= 1) return std::string(key);
    return std::string(key.substr(0, first)) + joined + std::string(key.substr(last + 1));
}

const nlohmann::json* JsonFields::find(std::string_view name) const {
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        // Keys are converted afresh on every lookup, and when several keys convert to the same
        // name the first in the object's iteration order wins.
        const bool matches = keys_ == Keys::exact ? it.key() == name : convertFromSnakeCase(it.key()) == name;
        if (matches) return &it.value();
    }
    return nullptr;
}

std::string JsonFields::pathOf(std::string_view name) const {
    return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

const nlohmann::json& JsonFields::require(std::string_view name) const {
    const nlohmann::json* found = find(name);
    if (found == nullptr) throw DecodingError(DecodingError::Code::keyNotFound, pathOf(name));
    if (found->is_null()) throw DecodingError(DecodingError::Code::valueNotFound, pathOf(name));
    return *found;
}

bool JsonFields::has(std::string_view name) const { return find(name) != nullptr; }

bool JsonFields::hasValue(std::string_view name) const {
    const nlohmann::json* found = find(name);
    return found != nullptr && !found->is_null();
}

std::string JsonFields::string(std::string_view name) const {
    const auto& value = require(name);
    if (!value.is_string()) throw DecodingError(DecodingError::Code::typeMismatch, pathOf(name));
    return value.get<std::string>();
}

std::optional<std::string> JsonFields::optionalString(std::string_view name) const {
    const nlohmann::json* found = find(name);
    if (found == nullptr || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw DecodingError(DecodingError::Code::typeMismatch, pathOf(name));
    return found->get<std::string>();
}

double JsonFields::number(std::string_view name) const {
    const auto& value = require(name);
    if (!value.is_number()) throw DecodingError(DecodingError::Code::typeMismatch, pathOf(name));
    return value.get<double>();
}

std::int64_t JsonFields::integer(std::string_view name) const {
    const auto& value = require(name);
    // nlohmann counts unsigned values as integers too, so they are kept out here and range-checked
    // next: 9223372036854775807 passes, 9223372036854775808 fails.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    // A float such as 3.0 gives 3 while 3.5 fails the trunc test; the lower bound is inclusive
    // because -2^63 is exact and fits.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is the first double past the range.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
    }
    throw DecodingError(DecodingError::Code::typeMismatch, pathOf(name));
}

bool JsonFields::boolean(std::string_view name) const {
    const auto& value = require(name);
    if (!value.is_boolean()) throw DecodingError(DecodingError::Code::typeMismatch, pathOf(name));
    return value.get<bool>();
}

std::vector<std::string> JsonFields::stringList(std::string_view name) const {
    const auto& value = require(name);
    if (!value.is_array()) throw DecodingError(DecodingError::Code::typeMismatch, pathOf(name));
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        // One non-string element fails the whole list, and the error names the list rather than
        // the element; an empty array gives an empty list.
        if (!element.is_string()) throw DecodingError(DecodingError::Code::typeMismatch, pathOf(name));
        list.push_back(element.get<std::string>());
    }
    return list;
}

JsonFields JsonFields::object(std::string_view name) const {
    // The shared owner travels down, so nested fields of parsed text keep the document alive,
    // while borrowed fields pass an empty owner on.
    return JsonFields(document_, require(name), keys_, pathOf(name));
}

}  // namespace vintrel
