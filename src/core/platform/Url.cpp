/*
 * Parses absolute URLs without the network layer. parse refuses raw control bytes, then splits off
 * the scheme, authority, fragment, query and path in that order and checks each piece with the
 * character-class helpers. It removes dot segments from the path and rebuilds text_ from the
 * parts; equality compares that rebuilt text. appendingPathComponent edits the rebuilt text and
 * parses it again, so every Url it returns has passed the same checks.
 */
#include "core/platform/Url.h"

#include <arpa/inet.h>

#include <string_view>

#include "core/platform/AsciiText.h"

namespace vintrel {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// True when every character is unreserved, a sub-delimiter, one of `extra`, a whole "%XX" escape or
// a byte of a non-ASCII character (sent as it stands, as browsers and libcurl do; what the text means
// is for the caller to judge).
bool isEncodedText(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) continue;
        if (c == '%') {
            // A '%' needs two hex digits after it: for "%4" at the end, i + 2 equals the size and
            // the text is refused; otherwise i skips both digits.
            if (i + 2 >= text.size() || !ascii::isHexDigit(text[i + 1]) || !ascii::isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A host name as the network layer will look it up: letters, digits, '-', '.', '_' and '~' only.
// Percent escapes, sub-delimiters and non-ASCII names are refused rather than decoded, so that the
// host a caller checks is the one that is contacted.
bool isPlainHostName(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        if (!isUnreserved(c)) return false;
    }
    return true;
}

bool isIPv6Literal(std::string_view bracketed) {
    // Four characters is the shortest possible literal, "[::]".
    if (bracketed.size() < 4 || bracketed.front() != '[' || bracketed.back() != ']') return false;
    // inet_pton takes a NUL-terminated string, so the inner text is copied out of the view.
    const std::string address(bracketed.substr(1, bracketed.size() - 2));
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// "" (no port), or a decimal port number up to 65535, leading zeros allowed.
bool parsePort(std::string_view digits, std::optional<int>& port) {
    // "host:" arrives here with no digits: this succeeds and leaves the port unset, so the rebuilt
    // text drops the colon.
    if (digits.empty()) return true;
    long value = 0;
    for (const char c : digits) {
        if (!isDigit(c)) return false;
        value = value * 10 + (c - '0');
        // Tested after every digit, so a long run of digits is refused before value can grow
        // large; "0080" gives 80.
        if (value > 65535) return false;
    }
    port = static_cast<int>(value);
    return true;
}

void dropLastSegment(std::string& output) {
    const auto slash = output.rfind('/');
    // Removes the last segment together with its leading slash: "/a/b" becomes "/a". With no
    // slash, the whole output is cleared.
    output.erase(slash == std::string::npos ? 0 : slash);
}

// Removes "." and ".." segments the way a URL resolver does, so that "/a/../b" names "/b" here as it
// does on the server.
std::string withoutDotSegments(std::string_view input) {
    std::string output;
    // Each pass consumes a prefix of input. For "/a/../b", "/a" is appended, then "/../" drops it
    // and leaves "/b", which is appended whole.
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment(output);
        } else if (input == "/..") {
            input = "/";
            dropLastSegment(output);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // A segment runs from its leading slash to the next slash; searching from index 1
            // keeps that leading slash in the segment.
            const auto end = input.find('/', 1);
            const auto segment = input.substr(0, end);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

}  // namespace

std::optional<Url> Url::parse(const std::string& text) {
    for (const char c : text) {
        // Raw spaces and control characters are refused rather than encoded.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    }
    const auto separator = text.find("://");
    // The scheme must start with a letter, which also refuses "://x". text[0] is read only after
    // "://" was found, so the text is not empty.
    if (separator == std::string::npos || !isAlpha(text[0])) return std::nullopt;
    const std::string_view schemeText = std::string_view(text).substr(0, separator);
    for (const char c : schemeText) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }

    Url url;
    url.scheme_ = ascii::lowercased(schemeText);
    std::string_view rest = std::string_view(text).substr(separator + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    rest.remove_prefix(authority.size());

    if (url.scheme_ == "file") {
        // Only local files: "file:///path".
        if (!authority.empty()) return std::nullopt;
    } else {
        std::string_view hostAndPort = authority;
        // Split at the first '@'; a later '@' stays in the host part and is refused there.
        if (const auto at = authority.find('@'); at != std::string_view::npos) {
            const std::string_view userInfo = authority.substr(0, at);
            if (!isEncodedText(userInfo, ":")) return std::nullopt;
            const auto colon = userInfo.find(':');
            url.user_ = std::string(userInfo.substr(0, colon));
            if (colon != std::string_view::npos) url.password_ = std::string(userInfo.substr(colon + 1));
            hostAndPort = authority.substr(at + 1);
        }
        std::string_view portText;
        bool hasPort = false;
        if (hostAndPort.starts_with('[')) {
            const auto close = hostAndPort.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            // The host keeps its brackets, which is the form isIPv6Literal checks.
            url.host_ = std::string(hostAndPort.substr(0, close + 1));
            if (!isIPv6Literal(url.host_)) return std::nullopt;
            const std::string_view after = hostAndPort.substr(close + 1);
            // Only ":port" may follow the closing bracket, so "[::1]x" is refused.
            if (!after.empty() && after.front() != ':') return std::nullopt;
            hasPort = !after.empty();
            if (hasPort) portText = after.substr(1);
        } else {
            const auto colon = hostAndPort.find(':');
            url.host_ = std::string(hostAndPort.substr(0, colon));
            if (!isPlainHostName(url.host_)) return std::nullopt;
            hasPort = colon != std::string_view::npos;
            if (hasPort) portText = hostAndPort.substr(colon + 1);
        }
        if (hasPort && !parsePort(portText, url.port_)) return std::nullopt;
    }

    std::optional<std::string_view> fragment;
    // The fragment is cut off first, so a '?' inside it stays in the fragment and is never taken
    // as the start of the query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        if (!isEncodedText(*fragment, ":@/?")) return std::nullopt;
    }
    // The query runs from the first '?' of what remains; any later '?' belongs to the query.
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
        if (!isEncodedText(*url.query_, ":@/?")) return std::nullopt;
    }
    if (!isEncodedText(rest, ":@/")) return std::nullopt;
    url.path_ = withoutDotSegments(rest);
    if (url.path_.empty()) url.path_ = "/";

    url.text_ = url.scheme_ + "://";
    if (url.user_) {
        url.text_ += *url.user_;
        if (url.password_) url.text_ += ":" + *url.password_;
        url.text_ += "@";
    }
    url.text_ += url.host_;
    if (url.port_) url.text_ += ":" + std::to_string(*url.port_);
    url.text_ += url.path_;
    if (url.query_) url.text_ += "?" + *url.query_;
    // The fragment is kept only in the rebuilt text; no accessor returns it.
    if (fragment) url.text_ += "#" + std::string(*fragment);
    return url;
}

Url Url::appendingPathComponent(const std::string& component) const {
    std::string base = text_;
    // The host, the user information and the path cannot hold '#' or '?', so the first of each
    // here starts the fragment and the query.
    if (const auto hash = base.find('#'); hash != std::string::npos) base.erase(hash);
    if (const auto question = base.find('?'); question != std::string::npos) base.erase(question);
    std::string tail = component;
    while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto schemeEnd = base.find("://");
    if (schemeEnd != std::string::npos && base.size() == schemeEnd + 3) base += '/';  // keep "x://" intact
    auto parsed = parse(base + "/" + tail);
    // When the joined text does not parse, for example because the component holds a space, this
    // URL is returned unchanged.
    return parsed ? *parsed : *this;
}

}  // namespace vintrel
