#pragma once

#include <optional>
#include <string>

namespace vintrel {

// An absolute "scheme://authority/path?query#fragment" URL, parsed strictly by the host's own parser
// (the network layer is loaded only when a request is made, so checking a setting or a request's
// Origin must not need it). Value type. The scheme is lower-cased and dot segments are removed from
// the path; host, user, password, query and percent-encoding stay as written.
class Url {
public:
    // Parses an absolute URL with a scheme and an authority; any scheme is accepted (callers check
    // it). Nothing when the text is not such a URL: relative text, spaces or control characters, a
    // character the URL syntax does not allow where it stands, a bad percent escape, no host (except
    // "file:///path"), a host that is neither a plain name nor a bracketed IPv6 address, a bad port.
    static std::optional<Url> parse(const std::string& text);

    // The URL rebuilt from its parts: lower-case scheme, port without leading zeros, path "/" when
    // there is none.
    const std::string& string() const noexcept { return text_; }
    const std::string& scheme() const noexcept { return scheme_; }
    // Empty when the URL has no host; an IPv6 address keeps its brackets.
    const std::string& host() const noexcept { return host_; }
    // Present whenever the authority has user information ("@"), even empty.
    const std::optional<std::string>& user() const noexcept { return user_; }
    // Present whenever the user information has a ":", even empty.
    const std::optional<std::string>& password() const noexcept { return password_; }
    // Absent when no port is written ("host" or "host:").
    const std::optional<int>& port() const noexcept { return port_; }
    // The path without dot segments, "/" when the URL has none.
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
