#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// A parsed property list (XML or binary form), read through libplist. Value type; copies share
// the parsed tree, which is never changed.
class PropertyList {
public:
    // Parses bytes in the XML or the binary form. Throws SystemError (domain "plist") when the
    // bytes are neither.
    static PropertyList parse(const Bytes& bytes);

    // Reads the whole file at path (following links; a regular file of at most 16 MiB) and parses
    // it. Throws SystemError when the file cannot be read or parsed.
    static PropertyList readFile(const std::filesystem::path& path);

    // True when the top level is a dictionary (whose keys are always strings).
    bool isDictionary() const;

    // The string under key of the top-level dictionary; nothing when the top level is not a
    // dictionary, the key is missing or its value is not a string.
    std::optional<std::string> string(const std::string& key) const;

private:
    explicit PropertyList(std::shared_ptr<void> root) : root_(std::move(root)) {}

    std::shared_ptr<void> root_;
};

}  // namespace vintrel
