#pragma once

#include <optional>
#include <string>

namespace vintrel {

// An absolute URL parsed with libcurl's URL parser. Value type; parts are as the parser reports
// them (scheme lower-cased; host and percent-encoding kept as written).
class Url {
public:
    // Parses an absolute URL with a scheme; any scheme is accepted (callers check it).
    // Nothing when the text is not such a URL (relative text, spaces, bad host, no host for http(s)).
    static std::optional<Url> parse(const std::string& text);

    const std::string& string() const noexcept { return text_; }
    const std::string& scheme() const noexcept { return scheme_; }
    // Empty when the URL has no host.
    const std::string& host() const noexcept { return host_; }
    const std::optional<std::string>& user() const noexcept { return user_; }
    const std::optional<std::string>& password() const noexcept { return password_; }
    const std::optional<int>& port() const noexcept { return port_; }
    // The path as written, "/" when the URL has none.
    const std::string& path() const noexcept { return path_; }
    const std::optional<std::string>& query() const noexcept { return query_; }

    // This URL with one path component appended, separated from the existing path by exactly one
    // slash; the component's own slashes separate further components. Query and fragment are dropped.
    Url appendingPathComponent(const std::string& component) const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    Url() = default;

    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
};

}  // namespace vintrel
