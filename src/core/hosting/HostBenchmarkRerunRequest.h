#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintrel {

// The host's side of rerun-request.json: which tests the operator wants the agent to run again.
struct HostBenchmarkRerunRequest {
    HostBenchmarkRerunRequest() = delete;

    // The file's content: {"tests":[...]}.
    struct Payload {
        std::vector<std::string> tests;
        bool operator==(const Payload&) const = default;

        // Compact JSON with the one key "tests".
        std::string encode() const;
        // Nothing unless the text is an object whose "tests" is a list of texts.
        static std::optional<Payload> decode(const std::string& text);
    };

    // A non-empty list is written atomically (creating root as needed); an absent or empty list
    // removes the file if it exists. Throws SystemError when the folder, write or removal fails.
    static void write(const std::optional<std::vector<std::string>>& tests, const std::filesystem::path& root);
    // The pending list in root, or nothing when the file is missing, unreadable or not a request.
    static std::optional<std::vector<std::string>> read(const std::filesystem::path& root);
};

}  // namespace vintrel
