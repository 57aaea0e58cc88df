#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::sysfs {

// The text of one attribute file (e.g. "<supply>/online"), without trailing white space. Nothing when
// it is missing, not a regular file or unreadable.
std::optional<std::string> readAttribute(const std::filesystem::path& file);

// The attribute as a whole decimal number (e.g. a temperature in millidegrees). Nothing when it is
// missing, unreadable or not exactly one integer.
std::optional<long long> readIntegerAttribute(const std::filesystem::path& file);

// The entries of a class folder (e.g. /sys/class/thermal) whose names begin with prefix, sorted by
// name. Empty when the folder is missing or unreadable.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder, const std::string& prefix = {});

}  // namespace vintrel::sysfs
