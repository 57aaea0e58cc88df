#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// The marker a launch mode leaves in <state>/health/<prefix>-<token>.json: which launch answered
// and the version of the application that answered it.
struct NativeUpdateHealthResponse {
    std::int64_t schemaVersion = 1;
    std::string token;
    std::string version;

    friend bool operator==(const NativeUpdateHealthResponse&, const NativeUpdateHealthResponse&) = default;

    // Compact JSON with sorted keys: {"schema_version":1,"token":"...","version":"..."}.
    Bytes encoded() const;
    // The record of bytes holding the three members with their types (others ignored); nothing else.
    static std::optional<NativeUpdateHealthResponse> decode(const Bytes& bytes);
};

// The marker prefixes of the two launch modes.
inline constexpr const char* kHealthMarkerPrefix = "health";
inline constexpr const char* kVersionFloorMarkerPrefix = "version-floor";

// Makes stateDirectory and its health folder private and returns the marker's path in it.
// Throws what ensurePrivateDirectory throws.
std::filesystem::path responseMarkerURL(const std::filesystem::path& stateDirectory, const std::string& prefix,
                                        const std::string& token);

// As responseMarkerURL, then removes any stale file at that path (ignoring removal errors).
std::filesystem::path prepareResponseMarker(const std::filesystem::path& stateDirectory, const std::string& prefix,
                                            const std::string& token);

// Writes the marker {1, token, version} with mode 0600, never replacing an existing file.
// Throws NativeUpdateInstallerError or SystemError (EEXIST when a marker is already there).
void writeResponse(const std::filesystem::path& stateDirectory, const std::string& prefix, const std::string& token,
                   const std::string& version);

// The marker at path when it is a private regular file of this user that decodes; nothing otherwise.
std::optional<NativeUpdateHealthResponse> readResponse(const std::filesystem::path& path);

}  // namespace vintrel
