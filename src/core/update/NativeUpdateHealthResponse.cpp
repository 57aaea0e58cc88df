/*
 * Encodes, decodes and places the marker files that launch modes leave under the state directory's
 * health folder. The checking side calls prepareResponseMarker before starting the child and
 * readResponse after it. The answering side calls writeResponse. Both derive the same path through
 * responseMarkerURL from the prefix and token, so the two processes agree on the file without
 * passing its path.
 */
#include "core/update/NativeUpdateHealthResponse.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "core/platform/AtomicFile.h"
#include "core/platform/BoundedJson.h"
#include "core/platform/PrivateFiles.h"
#include "core/update/JsonMembers.h"
#include "core/update/NativeUpdateInstallPaths.h"

namespace vintrel {

namespace {

// A marker holds three short members; anything larger is not one.
constexpr std::uint64_t kMaximumMarkerSize = 64 * 1024;

}  // namespace

Bytes NativeUpdateHealthResponse::encoded() const {
    // nlohmann::json keeps object members sorted by key.
    const nlohmann::json object = {{"schema_version", schemaVersion}, {"token", token}, {"version", version}};
    // dump() with no indent gives one line with no spaces, matching the compact form the header
    // promises.
    const auto text = object.dump();
    return Bytes(text.begin(), text.end());
}

std::optional<NativeUpdateHealthResponse> NativeUpdateHealthResponse::decode(const Bytes& bytes) {
    const auto object = bounded_json::parse(bytes);
    if (!object.is_object()) return std::nullopt;
    auto schema = json_members::int64(object, "schema_version");
    auto token = json_members::string(object, "token");
    auto version = json_members::string(object, "version");
    // A member that is missing or has another type makes the whole record nothing; schemaVersion
    // is not checked here, so callers compare it themselves.
    if (!schema || !token || !version) return std::nullopt;
    return NativeUpdateHealthResponse{*schema, std::move(*token), std::move(*version)};
}

std::filesystem::path responseMarkerURL(const std::filesystem::path& stateDirectory, const std::string& prefix,
                                        const std::string& token) {
    // The state directory is made private before its health folder, because the child may be the
    // first to create either.
    ensurePrivateDirectory(stateDirectory);
    const auto health = NativeUpdateInstallPaths::healthDirectory(stateDirectory);
    ensurePrivateDirectory(health);
    // For prefix "health" and token t this is <state>/health/health-t.json.
    return health / (prefix + "-" + token + ".json");
}

std::filesystem::path prepareResponseMarker(const std::filesystem::path& stateDirectory, const std::string& prefix,
                                            const std::string& token) {
    auto marker = responseMarkerURL(stateDirectory, prefix, token);
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    return marker;
}

void writeResponse(const std::filesystem::path& stateDirectory, const std::string& prefix, const std::string& token,
                   const std::string& version) {
    const auto marker = responseMarkerURL(stateDirectory, prefix, token);
    // createExclusive never overwrites, so a second answer for the same token fails instead of
    // replacing the first.
    atomic_file::createExclusive(marker, NativeUpdateHealthResponse{1, token, version}.encoded(), 0600);
}

std::optional<NativeUpdateHealthResponse> readResponse(const std::filesystem::path& path) {
    // Only files of 1 byte up to 64 KiB are read; an empty or larger file yields nothing, not an
    // error.
    const auto bytes = private_files::readOwnedPrivateFile(path, 1, kMaximumMarkerSize);
    if (!bytes) return std::nullopt;
    return NativeUpdateHealthResponse::decode(*bytes);
}

}  // namespace vintrel
