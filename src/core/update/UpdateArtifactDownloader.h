#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/platform/HttpClient.h"
#include "core/update/UpdateArtifactDownloading.h"

namespace vintrel {

// Streams an artifact over HTTPS into "<private temporary folder>/VintrelHostUpdates/<new UUID>/<name>"
// (folders 0700, file 0600), never writing past the ceiling, and syncs it to disk. Any failure after
// the per-download folder exists removes that folder.
class UpdateArtifactDownloader final : public UpdateArtifactDownloading {
public:
    static constexpr std::size_t kWriteBufferBytes = 65536;
    // The name of the folder of downloads in the temporary folder.
    static constexpr const char* kUpdatesFolderName = "VintrelHostUpdates";
    static constexpr const char* kFallbackFileName = "update.artifact";
    // A download that receives no byte for this long ends (connecting included); it is not a limit
    // on the whole download, which a large release on a slow line may need hours for.
    static constexpr std::chrono::seconds kStallLimit{300};
    // The whole download's limit.
    static constexpr std::chrono::hours kTransferLimit{24};

    // temporaryDirectory gives the per-user private temporary folder; tests pass their own.
    explicit UpdateArtifactDownloader(std::shared_ptr<HttpClient> session,
                                      std::function<std::filesystem::path()> temporaryDirectory = {});

    // Throws UpdateCheckError (artifactUnreachable, artifactTooLarge), SystemError from the file
    // system, or the client's own SystemError.
    std::filesystem::path downloadArtifact(const Url& url, std::int64_t maximumBytes) override;

    // <temporaryDirectory>/VintrelHostUpdates, which holds one folder per download.
    static std::filesystem::path downloadsFolder(const std::filesystem::path& temporaryDirectory);
    // Whether name is a download's folder name: a UUID, which the downloader writes in its standard
    // upper-case text form (either case is recognised).
    static bool isDownloadFolderName(std::string_view name);

    // The file name for a final URL: its last path component, percent-decoded; "update.artifact"
    // when that is empty, "." or "..", or would name anything but a single file.
    static std::string fileNameFor(const std::string& finalURL);

private:
    std::shared_ptr<HttpClient> session_;
    std::function<std::filesystem::path()> temporaryDirectory_;
};

}  // namespace vintrel
