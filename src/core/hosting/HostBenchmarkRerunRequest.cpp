/*
 * Keeps the operator's pending rerun list as a small JSON file in the benchmark root. write either
 * replaces the file atomically with an encoded Payload or unlinks it, so an empty list and a
 * missing file mean the same thing. read goes through Payload::decode and turns any read or decode
 * failure into nothing.
 */
#include "core/hosting/HostBenchmarkRerunRequest.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/hosting/HostBenchmarkPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/BoundedJson.h"
#include "core/platform/Error.h"

namespace vintrel {

std::string HostBenchmarkRerunRequest::Payload::encode() const {
    nlohmann::ordered_json object;
    object["tests"] = tests;
    return object.dump();
}

std::optional<HostBenchmarkRerunRequest::Payload> HostBenchmarkRerunRequest::Payload::decode(const std::string& text) {
    const auto parsed = bounded_json::parse(text);
    if (!parsed.is_object()) return std::nullopt;
    const auto it = parsed.find("tests");
    if (it == parsed.end() || !it->is_array()) return std::nullopt;
    Payload payload;
    for (const auto& element : *it) {
        // One non-text element rejects the whole request instead of being skipped: ["cpu", 3]
        // decodes to nothing, not to ["cpu"].
        if (!element.is_string()) return std::nullopt;
        payload.tests.push_back(element.get<std::string>());
    }
    return payload;
}

void HostBenchmarkRerunRequest::write(const std::optional<std::vector<std::string>>& tests,
                                      const std::filesystem::path& root) {
    const auto file = root / HostBenchmarkPaths::rerunRequestFileName;
    // An empty list is never written; it takes the removal path, so this writer leaves either a
    // non-empty request or no file.
    if (tests && !tests->empty()) {
        atomic_file::createDirectories(root, 0700);
        const std::string text = Payload{*tests}.encode();
        atomic_file::write(file, Bytes(text.begin(), text.end()), 0644);
        return;
    }
    // Nothing to remove is not an error; the root is not created for a removal.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        // ENOTDIR means some folder on the path is not a folder, so the file cannot exist either;
        // any other errno is thrown with the path in the message.
        throw SystemError::fromErrno(errno, "Could not remove " + file.string());
    }
}

std::optional<std::vector<std::string>> HostBenchmarkRerunRequest::read(const std::filesystem::path& root) {
    const auto bytes = atomic_file::readRegularFile(root / HostBenchmarkPaths::rerunRequestFileName,
                                                    std::numeric_limits<std::size_t>::max());
    if (!bytes) return std::nullopt;
    auto payload = Payload::decode(std::string(bytes->begin(), bytes->end()));
    if (!payload) return std::nullopt;
    return std::move(payload->tests);
}

}  // namespace vintrel
