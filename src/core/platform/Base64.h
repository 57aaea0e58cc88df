#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/UserDefaults.h"

namespace vintrel::base64 {

// Standard base64 with padding.
std::string encode(const Bytes& bytes);

// Decodes standard base64 with padding; nothing for any malformed input.
std::optional<Bytes> decode(std::string_view text);

}  // namespace vintrel::base64
