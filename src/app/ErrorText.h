#pragma once

#include <exception>
#include <string>

namespace vintrel {

// The text the operator sees for a caught error: a host error's localized description, otherwise
// the exception's own message.
std::string errorText(const std::exception& error);

}  // namespace vintrel
