#include "core/connectivity/HTTPRequest.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "core/platform/AsciiText.h"
#include "core/platform/Url.h"
#include "core/platform/Unicode.h"

namespace vintrel {

namespace {

// Length of the horizontal blank (tab or a space separator) that starts at `at`, or 0.
std::size_t blankPrefixLength(std::string_view text, std::size_t at) {
    static constexpr std::string_view kBlanks[] = {"\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001",
                                                   "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                                   "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
    for (const auto blank : kBlanks) {
        if (text.substr(at, blank.size()) == blank) return blank.size();
    }
    return 0;
}

std::size_t blankSuffixLength(std::string_view text) {
    for (std::size_t size = 1; size <= 3 && size <= text.size(); ++size) {
        if (blankPrefixLength(text, text.size() - size) == size) return size;
    }
    return 0;
}

std::string_view trimmedBlanks(std::string_view text) {
    while (const auto size = blankPrefixLength(text, 0)) text.remove_prefix(size);
    while (const auto size = blankSuffixLength(text)) text.remove_suffix(size);
    return text;
}

std::vector<std::string_view> splitAtCRLF(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (auto at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// At most three space-separated parts, empty parts dropped; after the second cut the remainder,
// spaces included, is the third part.
std::vector<std::string_view> requestLineParts(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] != ' ') continue;
        const bool appended = at > start;
        if (appended) parts.push_back(line.substr(start, at - start));
        start = at + 1;
        if (appended && parts.size() == 2) break;
    }
    if (start < line.size()) parts.push_back(line.substr(start));
    return parts;
}

// A decimal integer with an optional sign; anything else, or a value outside 64 bits, reads as 0.
long long contentLengthValue(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
    }
    // Parse with the sign attached so that the most negative 64-bit value still fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    long long value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return 0;
    return value;
}

}  // namespace

namespace {

// The head of a request: its request line's parts, its headers, and where its body begins.
struct RequestHead {
    std::vector<std::string_view> parts;
    HTTPRequest request;  // headers only
    std::size_t bodyStart = 0;
    long long contentLength = 0;
};

// The head once the received bytes hold the whole header block, as UTF-8 with a request line of
// three parts; nothing otherwise.
std::optional<RequestHead> parseHead(std::string_view received) {
    const auto headerEnd = received.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) return std::nullopt;
    const auto headerBlock = received.substr(0, headerEnd);
    if (!unicode::isValidUtf8(headerBlock)) return std::nullopt;

    const auto lines = splitAtCRLF(headerBlock);
    RequestHead head;
    head.parts = requestLineParts(lines.front());
    if (head.parts.size() < 3) return std::nullopt;

    HTTPRequest& request = head.request;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        auto name = ascii::lowercased(trimmedBlanks(lines[i].substr(0, colon)));
        auto value = std::string(trimmedBlanks(lines[i].substr(colon + 1)));
        const auto [entry, added] = request.headers.try_emplace(name, std::move(value));
        if (!added) {
            entry->second = std::move(value);
            request.repeatedHeaders.insert(std::move(name));
        }
    }
    const auto lengthHeader = request.headers.find("content-length");
    head.contentLength = lengthHeader == request.headers.end() ? 0 : contentLengthValue(lengthHeader->second);
    head.bodyStart = headerEnd + 4;
    return head;
}

}  // namespace

std::optional<HTTPRequest> HTTPRequest::parseIfComplete(std::string_view received) {
    auto head = parseHead(received);
    if (!head) return std::nullopt;
    const long long contentLength = head->contentLength;
    if (contentLength < 0 || contentLength > kMaximumBodyLength) return std::nullopt;
    const auto body = received.substr(head->bodyStart);
    if (body.size() < static_cast<std::size_t>(contentLength)) return std::nullopt;

    const auto target = head->parts[1];
    if (target.front() != '/' || target.find('\0') != std::string_view::npos) return std::nullopt;

    HTTPRequest request = std::move(head->request);
    request.method = ascii::uppercased(head->parts[0]);
    request.path = std::string(target.substr(0, target.find('?')));
    const auto bodyBytes = body.substr(0, static_cast<std::size_t>(contentLength));
    request.body.assign(bodyBytes.begin(), bodyBytes.end());
    return request;
}

bool HTTPRequest::declaresOversizedBody(std::string_view received) {
    const auto head = parseHead(received);
    return head && head->contentLength > kMaximumBodyLength;
}

std::optional<std::string> HTTPRequest::header(const std::string& lowerCaseName) const {
    const auto found = headers.find(lowerCaseName);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

bool HTTPRequest::headerRepeats(const std::string& lowerCaseName) const {
    return repeatedHeaders.contains(lowerCaseName);
}

bool HTTPRequest::hostIsLoopback() const {
    const auto host = header("host");
    if (!host) return false;
    const auto value = ascii::lowercased(*host);
    return value == "localhost" || value == "127.0.0.1" || value.starts_with("localhost:") ||
           value.starts_with("127.0.0.1:");
}

bool HTTPRequest::originIsLoopback() const {
    const auto origin = header("origin");
    if (!origin || headerRepeats("origin")) return false;
    if (!Url::parse(*origin)) return false;
    // Scheme and host are compared as written: URL parsers lower-case "HTTP:", and libcurl and
    // browsers turn "127.1", "0x7f.0.0.1" or "%6cocalhost" into the loopback names.
    const std::string_view text = *origin;
    constexpr std::string_view kScheme = "http://";
    if (!text.starts_with(kScheme)) return false;
    std::string_view authority = text.substr(kScheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User information would let "http://evil.example@127.0.0.1" pass for the loopback.
    if (authority.find('@') != std::string_view::npos) return false;
    const std::string_view host = authority.substr(0, authority.find(':'));
    return host == "127.0.0.1" || host == "localhost";
}

}  // namespace vintrel
