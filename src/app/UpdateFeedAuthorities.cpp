#include "app/UpdateFeedAuthorities.h"

// Kept alone in its file: a test build links its own compilation of it ahead of the library.
namespace vintrel {

std::optional<std::filesystem::path> updateFeedAuthorities() {
#ifdef VINTREL_TEST_UPDATE_FEED_CA_FILE
    return std::filesystem::path(VINTREL_TEST_UPDATE_FEED_CA_FILE);
#else
    return std::nullopt;
#endif
}

}  // namespace vintrel
