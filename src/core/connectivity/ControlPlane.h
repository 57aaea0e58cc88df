#pragma once

#include <optional>
#include <string>

#include "core/platform/Url.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

// Rules shared by the clients of the control plane's HTTP API.
struct ControlPlane {
    // The base URL typed by the operator when it parses as an http or https URL with a host.
    static std::optional<Url> baseUrl(const std::string& text);

    // The text of a refusal: the body's "message", else its "error" (both read as they are, no key
    // conversion), else "HTTP " and the status (also when the body is no such JSON).
    static std::string rejectionText(int status, const Bytes& body);
};

}  // namespace vintrel
