#pragma once

#include <filesystem>
#include <optional>

namespace vintrel {

// The certificate authorities the update feed's TLS peer is checked against: nothing (the system
// store) in the product. The end-to-end test build compiles this same file with its own
// authority's file, fixed at build time; nothing at run time can choose it.
std::optional<std::filesystem::path> updateFeedAuthorities();

}  // namespace vintrel
