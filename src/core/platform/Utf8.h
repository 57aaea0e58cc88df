#pragma once

#include <string>
#include <string_view>

namespace vintrel {

// text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view text);

// text without the user-perceived characters made only of white space and line breaks (ASCII and
// Unicode, e.g. U+00A0, U+2028, CR LF) at either end; ill-formed UTF-8 is replaced first.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace vintrel
