/*
 * Reads small kernel attribute files and lists class folders. Attribute text goes through the
 * atomic-file reader with a size cap and has trailing white space trimmed; integer attributes are
 * parsed from that trimmed text.
 */
#include "core/platform/Sysfs.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/platform/AtomicFile.h"

namespace vintrel::sysfs {

namespace {

// Kernel attributes are at most a page; anything far larger is not an attribute.
constexpr std::size_t kMaximumAttributeBytes = 64 * 1024;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

std::optional<std::string> readAttribute(const std::filesystem::path& file) {
    const auto bytes = atomic_file::readRegularFile(file, kMaximumAttributeBytes);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    return text;
}

std::optional<long long> readIntegerAttribute(const std::filesystem::path& file) {
    const auto text = readAttribute(file);
    if (!text || text->empty()) return std::nullopt;
    long long value = 0;
    const char* end = text->data() + text->size();
    const auto [last, error] = std::from_chars(text->data(), end, value);
    // from_chars accepts a leading minus but no plus sign and no leading spaces. "42abc" fails
    // because last stops before end, and a value too large for long long fails with
    // result_out_of_range.
    if (error != std::errc() || last != end) return std::nullopt;
    return value;
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return found;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    }
    // An error part way through the listing discards everything found so far, so callers never get
    // a partial list.
    if (error) return {};
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace vintrel::sysfs
