#pragma once

#include <string>

namespace vintrel {

// The browser-control page: one self-contained HTML document (inline style and script, no outside
// resources) served unchanged at "/". Built once, with the provider dashboard address of this build.
const std::string& localHostControlPage();

}  // namespace vintrel
