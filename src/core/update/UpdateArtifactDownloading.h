#pragma once

#include <cstdint>
#include <filesystem>

#include "core/platform/Url.h"

namespace vintrel {

// Downloads an update artifact to a private file, never accepting more than maximumBytes.
class UpdateArtifactDownloading {
public:
    virtual ~UpdateArtifactDownloading() = default;
    // The downloaded file, alone in a fresh per-download folder. On failure nothing is left behind
    // and UpdateCheckError, a file-system error or the transport's own error is thrown.
    virtual std::filesystem::path downloadArtifact(const Url& url, std::int64_t maximumBytes) = 0;
};

}  // namespace vintrel
