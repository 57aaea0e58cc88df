#include "core/hosting/AgentLogRing.h"

#include <algorithm>
#include <cstring>

#include "core/connectivity/DeviceTokenStoring.h"

namespace vintrel {

namespace {

constexpr std::string_view kMarker = kDeviceTokenPrefix;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What a lead byte starts: the sequence's length (0: no sequence) and the range its second byte
// must fall in (no overlong forms, no surrogates, nothing above U+10FFFF).
struct LeadByte {
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

LeadByte leadByte(unsigned char lead) {
    LeadByte sequence;
    if (lead >= 0xC2 && lead <= 0xDF) {
        sequence.length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        sequence.length = 3;
        if (lead == 0xE0) sequence.low = 0xA0;
        if (lead == 0xED) sequence.high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        sequence.length = 4;
        if (lead == 0xF0) sequence.low = 0x90;
        if (lead == 0xF4) sequence.high = 0x8F;
    }
    return sequence;
}

// True when the bytes are valid UTF-8; a run of ASCII is checked eight bytes at a time, since
// agent output is mostly ASCII and every line goes through this.
bool isValidUtf8(std::string_view in) {
    const char* at = in.data();
    const char* const end = at + in.size();
    while (at < end) {
        if (end - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(*at);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        const LeadByte sequence = leadByte(lead);
        if (sequence.length == 0 || static_cast<std::size_t>(end - at) < sequence.length) return false;
        for (std::size_t k = 1; k < sequence.length; ++k) {
            const auto next = static_cast<unsigned char>(at[k]);
            if (next < (k == 1 ? sequence.low : 0x80) || next > (k == 1 ? sequence.high : 0xBF)) return false;
        }
        at += sequence.length;
    }
    return true;
}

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
        const auto [length, low, high] = leadByte(lead);
        if (length == 0) {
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

void AgentLogRing::storedForm(std::string_view raw, std::string& into) const {
    std::string repaired;
    if (!isValidUtf8(raw)) {
        repaired = validUtf8(raw);
        raw = repaired;
    }
    const bool holdsToken = raw.find(kMarker) != std::string_view::npos ||
                            (!tokenInUse_.empty() && raw.find(tokenInUse_) != std::string_view::npos);
    if (holdsToken) {
        into = redacted(raw);
    } else {
        into.assign(raw);
    }
}

bool AgentLogRing::storeLine(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty()) return false;
    // A full ring hands its oldest line's storage to the new one: a flood of ordinary lines then
    // costs no allocation per line.
    std::string slot;
    if (lines_.size() >= capacity) {
        slot = std::move(lines_.front());
        lines_.pop_front();
    }
    storedForm(raw, slot);
    lines_.push_back(std::move(slot));
    ++storedCount_;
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
