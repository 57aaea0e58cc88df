#include "core/hosting/AgentLogRing.h"

#include <algorithm>

namespace vintrel {

namespace {

constexpr std::string_view kMarker = "vt_device_";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes as UTF-8, each invalid sequence (its maximal valid prefix) replaced by U+FFFD.
std::string validUtf8(std::string_view in) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n && static_cast<unsigned char>(in[i]) < 0x80) ++i;
    if (i == n) return std::string(in);
    std::string out(in.substr(0, i));
    while (i < n) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t valid = 1;
        for (; valid < length && i + valid < n; ++valid) {
            const auto next = static_cast<unsigned char>(in[i + valid]);
            const unsigned char min = valid == 1 ? low : 0x80;
            const unsigned char max = valid == 1 ? high : 0xBF;
            if (next < min || next > max) break;
        }
        if (valid == length) {
            out.append(in.substr(i, length));
        } else {
            out += kReplacement;
        }
        i += valid;
    }
    return out;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

void AgentLogRing::setTokenInUse(std::string token) { tokenInUse_ = std::move(token); }

std::string AgentLogRing::redacted(std::string_view line) const {
    std::string exact;
    if (!tokenInUse_.empty() && line.find(tokenInUse_) != std::string_view::npos) {
        exact = std::string(line);
        replaceAll(exact, tokenInUse_, redactedToken);
        line = exact;
    }
    auto at = line.find(kMarker);
    if (at == std::string_view::npos) return std::string(line);
    std::string result;
    std::size_t copied = 0;
    while (at != std::string_view::npos) {
        std::size_t end = at + kMarker.size();
        while (end < line.size() && isTokenCharacter(line[end])) ++end;
        if (end == at + kMarker.size()) {  // the prefix alone is no token
            at = line.find(kMarker, end);
            continue;
        }
        result.append(line.substr(copied, at - copied));
        result.append(redactedToken);
        copied = end;
        at = line.find(kMarker, end);
    }
    result.append(line.substr(copied));
    return result;
}

bool AgentLogRing::storeLine(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty()) return false;
    lines_.push_back(redacted(validUtf8(raw)));
    ++storedCount_;
    while (lines_.size() > capacity) lines_.pop_front();
    return lines_.back().starts_with("Benchmark ");
}

bool AgentLogRing::splitAndStore(std::string_view text) {
    bool benchmark = false;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        benchmark = storeLine(text.substr(start, end - start)) || benchmark;
        start = end + 1;
    }
    return storeLine(text.substr(start)) || benchmark;
}

bool AgentLogRing::appendEvent(std::string_view text) { return splitAndStore(text); }

// Where to cut the first limit bytes of an over-long partial line so that no token is split:
// before a token-like run that reaches the limit, or before an unfinished start of the marker or of
// the token in use; and never inside a character, including one that runs on past the limit.
std::size_t AgentLogRing::safeCut(std::string_view text, std::size_t limit) const {
    const std::string_view segment = text.substr(0, limit);
    const std::size_t n = segment.size();
    std::size_t cut = n;
    std::size_t runStart = n;
    while (runStart > 0 && isTokenCharacter(segment[runStart - 1])) --runStart;
    if (const auto marker = segment.find(kMarker, runStart); marker != std::string_view::npos) cut = marker;
    for (std::string_view prefix : {kMarker, std::string_view(tokenInUse_)}) {
        for (std::size_t k = std::min(prefix.empty() ? 0 : prefix.size() - 1, n); k > 0; --k) {
            if (segment.ends_with(prefix.substr(0, k))) {
                cut = std::min(cut, n - k);
                break;
            }
        }
    }
    while (cut > 0 && cut < text.size() && isContinuationByte(text[cut])) --cut;
    return cut == 0 ? n : cut;
}

bool AgentLogRing::appendOutput(std::string_view bytes) {
    bool benchmark = false;
    const auto lastFeed = bytes.rfind('\n');
    if (lastFeed != std::string_view::npos) {
        const auto firstFeed = bytes.find('\n');
        if (!partial_.empty()) {
            partial_.append(bytes.substr(0, firstFeed));
            benchmark = storeLine(partial_);
            partial_.clear();
        } else {
            benchmark = storeLine(bytes.substr(0, firstFeed));
        }
        if (firstFeed != lastFeed) {
            benchmark = splitAndStore(bytes.substr(firstFeed + 1, lastFeed - firstFeed - 1)) || benchmark;
        }
        bytes.remove_prefix(lastFeed + 1);
    }
    partial_.append(bytes);
    while (partial_.size() > maximumPartialLine) {
        const std::size_t cut = safeCut(partial_, maximumPartialLine);
        benchmark = storeLine(std::string_view(partial_).substr(0, cut)) || benchmark;
        partial_.erase(0, cut);
    }
    return benchmark;
}

bool AgentLogRing::flushOutput() {
    if (partial_.empty()) return false;
    const bool benchmark = storeLine(partial_);
    partial_.clear();
    return benchmark;
}

}  // namespace vintrel
