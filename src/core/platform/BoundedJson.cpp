/*
 * Parses JSON through the library's event interface with a handler that forwards every event to
 * the library's own document builder. It counts how deeply arrays and objects nest and returns
 * false, stopping the parse, once the count passes kMaximumDepth. parse maps any stop, syntax
 * error or NUL byte to a discarded value.
 */
#include "core/platform/BoundedJson.h"

namespace vintrel::bounded_json {
namespace {

// The library's own document builder, which stops the parse at the first level past the bound.
template <typename Json>
class DepthBoundedBuilder {
public:
    using Builder = nlohmann::detail::json_sax_dom_parser<Json>;
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    // With exceptions off, the builder answers a syntax error by returning false instead of
    // throwing, so every failure reaches parse the same way.
    explicit DepthBoundedBuilder(Json& root) : builder_(root, /*allow_exceptions=*/false) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
    bool string(string_t& value) { return builder_.string(value); }
    bool binary(binary_t& value) { return builder_.binary(value); }
    bool key(string_t& value) { return builder_.key(value); }
    bool start_object(std::size_t size) { return deeper() && builder_.start_object(size); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return deeper() && builder_.start_array(size); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return builder_.parse_error(position, token, error);
    }

private:
    // Counts before comparing, so opening level 64 passes and opening level 65 fails: arrays
    // nested 65 deep are refused at the 65th bracket.
    bool deeper() { return ++depth_ <= kMaximumDepth; }

    Builder builder_;
    std::size_t depth_ = 0;
};

}  // namespace

template <typename Json>
Json parse(std::string_view text) {
    Json root;
    DepthBoundedBuilder<Json> builder(root);
    // Any stop returns a fresh discarded value rather than whatever root holds by then.
    if (!saxParseWhole<Json>(text, &builder)) return Json(Json::value_t::discarded);
    return root;
}

template <typename Json>
Json parse(const Bytes& bytes) {
    return parse<Json>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The template is defined in this file, so these explicit instantiations are the only forms
// callers can link against.
template nlohmann::json parse<nlohmann::json>(std::string_view);
template nlohmann::ordered_json parse<nlohmann::ordered_json>(std::string_view);
template nlohmann::json parse<nlohmann::json>(const Bytes&);
template nlohmann::ordered_json parse<nlohmann::ordered_json>(const Bytes&);

}  // namespace vintrel::bounded_json
