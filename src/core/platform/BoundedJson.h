#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/UserDefaults.h"

namespace vintrel::bounded_json {

// How many arrays and objects a document read from outside the process may nest: "{}" is 1 deep,
// "[{}]" 2. Copying, comparing or printing a document recurses once per level, so a document
// nested a hundred thousand deep would overflow the stack long after it was parsed; none of the
// documents this system reads comes near this bound.
inline constexpr std::size_t kMaximumDepth = 64;

// Runs the library's event parser over the whole of text and tells whether text is one JSON value.
// The library takes a NUL byte for the end of its input and would accept a value followed by a NUL
// and anything at all; no JSON text holds a NUL, so text with one is refused.
template <typename Json, typename Handler>
bool saxParseWhole(std::string_view text, Handler* handler) {
    return text.find('\0') == std::string_view::npos && Json::sax_parse(text.begin(), text.end(), handler);
}

// Parses text as one JSON value. Text that is not exactly one JSON value, or that nests deeper
// than kMaximumDepth, gives a discarded value (is_discarded()): the same answer as
// Json::parse(text, nullptr, false) gives for a syntax error, so callers test for one thing.
// A document too deep is refused as soon as the parser reaches the level past the bound.
template <typename Json = nlohmann::json>
Json parse(std::string_view text);

// The same for raw bytes.
template <typename Json = nlohmann::json>
Json parse(const Bytes& bytes);

}  // namespace vintrel::bounded_json
