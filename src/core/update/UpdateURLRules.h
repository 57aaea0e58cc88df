#pragma once

#include <string>

// The rules every update URL follows: "https" (any case), a host, and neither user nor password.
namespace vintrel::update_url {

// A feed or artifact URL: https, with a host, without credentials.
bool isSecureURL(const std::string& text);

// A URL that answered a transfer: https, without credentials.
bool isSecureFinalURL(const std::string& text);

}  // namespace vintrel::update_url
