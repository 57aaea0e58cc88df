#pragma once

#include <exception>
#include <string>

namespace vintrel {

// The text the operator sees for a caught error: a host error's localized description, otherwise
// the exception's own message.
std::string errorText(const std::exception& error);
// The same for an error carried to the main thread; nothing carried gives an empty text.
std::string errorText(const std::exception_ptr& error);

}  // namespace vintrel
