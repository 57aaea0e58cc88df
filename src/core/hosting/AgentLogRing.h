#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace vintrel {

// The newest lines of agent output and supervisor events. Lines end at a line feed (a carriage
// return right before it is dropped), empty lines are dropped, and device tokens are redacted
// before a line is stored. Agent output after its last line feed is held back until more output
// arrives or the agent exits, so a token split across two reads never reaches the ring in the clear.
class AgentLogRing {
public:
    // Lines kept; older ones are dropped.
    static constexpr std::size_t capacity = 200;
    // A held-back partial line longer than this is cut into a line of its own.
    static constexpr std::size_t maximumPartialLine = 64 * 1024;
    // What every device token is replaced by.
    static constexpr std::string_view redactedToken = "vt_device_[redacted]";

    // Also redacts this exact text (the token the agent was started with); empty redacts none.
    void setTokenInUse(std::string token);

    // Adds raw agent output (any bytes; invalid UTF-8 is replaced). Returns true when one of the
    // lines it completed begins with "Benchmark ".
    bool appendOutput(std::string_view bytes);
    // Stores the held-back partial line, if any (the agent exited). Same result as appendOutput.
    bool flushOutput();
    // Adds a supervisor event line (or several, split at line feeds). Same result as appendOutput.
    bool appendEvent(std::string_view text);

    // Oldest first, at most capacity lines.
    const std::deque<std::string>& lines() const noexcept { return lines_; }
    // Lines stored since creation (including those dropped since); tells whether an append changed the ring.
    std::uint64_t storedCount() const noexcept { return storedCount_; }
    // Bytes of agent output held back.
    std::size_t heldBackSize() const noexcept { return partial_.size(); }

    // "vt_device_" followed by letters, digits, "_" or "-", and the exact token in use, replaced
    // by redactedToken.
    std::string redacted(std::string_view line) const;

private:
    // The line as stored: valid UTF-8, tokens redacted; written into into, reusing its storage.
    void storedForm(std::string_view raw, std::string& into) const;
    bool storeLine(std::string_view raw);
    bool splitAndStore(std::string_view text);
    std::size_t safeCut(std::string_view text, std::size_t limit) const;

    std::deque<std::string> lines_;
    std::string partial_;
    std::string tokenInUse_;
    std::uint64_t storedCount_ = 0;
};

}  // namespace vintrel
