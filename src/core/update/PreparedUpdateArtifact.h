#pragma once

#include <cstdint>
#include <filesystem>

#include "core/update/UpdateManifest.h"

namespace vintrel {

// A downloaded artifact whose size and SHA-256 matched its verified manifest.
struct PreparedUpdateArtifact {
    UpdateManifest manifest;
    // The file, inside its per-download folder "VintrelHostUpdates/<UUID>" of the private temporary folder.
    std::filesystem::path localURL;
    // Equal to manifest.artifactSizeBytes.
    std::int64_t byteCount = 0;

    friend bool operator==(const PreparedUpdateArtifact&, const PreparedUpdateArtifact&) = default;
};

}  // namespace vintrel
