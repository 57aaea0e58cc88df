#pragma once

#include <filesystem>
#include <optional>

#include "core/platform/ProcessIdentity.h"

namespace vintrel {

// The file that names the agent a host of this home launched, kept from its launch until its exit
// has been handled. A host started while that agent still lives (its earlier run ended first, by
// an update, a signal or Quit) finds it here and starts no second agent on the same token.
class AgentProcessRecord {
public:
    // What is recorded: the agent, and whether it has been asked to drain and stop.
    struct Entry {
        ProcessIdentity identity;
        bool stopRequested = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The record of the user's host data folder ("agent-process.json").
    static std::filesystem::path defaultFile();

    explicit AgentProcessRecord(std::filesystem::path file) : file_(std::move(file)) {}

    // The recorded entry; nothing when the file is missing, unreadable or not exactly a record as
    // write() makes it (a key twice, another key, a nested value).
    std::optional<Entry> read() const;
    // Replaces the record durably (creating its folder). Throws SystemError.
    void write(const Entry& entry) const;
    // Removes the record; a missing one is no error. Throws SystemError.
    void remove() const;

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace vintrel
