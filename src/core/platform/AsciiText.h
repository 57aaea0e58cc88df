#pragma once

#include <string>
#include <string_view>

// Case rules for protocol text (URL schemes, HTTP methods and header names), which are ASCII by
// definition: no locale and no Unicode tables take part, and other bytes pass through unchanged.
namespace vintrel::ascii {

// The text with A-Z turned into a-z.
std::string lowercased(std::string_view text);

// The text with a-z turned into A-Z.
std::string uppercased(std::string_view text);

// True when both texts are equal once A-Z and a-z are taken as the same letters.
bool equalIgnoringCase(std::string_view left, std::string_view right);

}  // namespace vintrel::ascii
