#pragma once

#include <chrono>
#include <string>

#include "core/connectivity/LocalHostControlServer.h"

namespace vintrel {

// How long the page waits for a status answer before it says the host did not answer.
inline constexpr std::chrono::milliseconds kLocalHostControlPageStatusWait{5'000};
// How long the page waits for an action's answer: longer than the server waits for the host's, so
// the page hears the host's answer, or the server closing a request the host left unanswered,
// before it gives up itself.
inline constexpr std::chrono::milliseconds kLocalHostControlPageActionWait =
    LocalHostControlServer::kServiceTimeout + std::chrono::seconds(5);

// The browser-control page: one self-contained HTML document (inline style and script, no outside
// resources) served unchanged at "/". Built once, with the provider dashboard address of this build
// and the two waits above.
const std::string& localHostControlPage();

}  // namespace vintrel
