#include "app/BrowserRedirectPage.h"

#include <system_error>

#include "core/platform/AtomicFile.h"
#include "core/platform/Paths.h"

namespace vintrel {

namespace {

constexpr const char* kPageName = "vintrel-browser-control.html";

// Keeps only characters that cannot end an attribute or a script string; anything else becomes a
// percent escape, which leaves a URL's meaning unchanged.
std::string escapedURL(const std::string& url) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::string_view("-._~:/?#[]@!$()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

BrowserRedirectPage::BrowserRedirectPage(std::filesystem::path folder) : path_(std::move(folder) / kPageName) {}

BrowserRedirectPage::~BrowserRedirectPage() { remove(); }

std::filesystem::path BrowserRedirectPage::defaultFolder() {
    auto runtime = Paths::runtimeDirectory();
    if (!runtime.empty()) {
        return runtime;
    }
    return Paths::privateTemporaryDirectory();
}

std::string BrowserRedirectPage::html(const std::string& url) {
    const std::string target = escapedURL(url);
    return "<!DOCTYPE html>\n"
           "<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">\n"
           "<title>Vintrel Browser Control</title>\n"
           "<script>location.replace(\"" + target + "\");</script>\n"
           "</head><body><p><a href=\"" + target + "\">Open Vintrel Browser Control</a></p></body></html>\n";
}

std::filesystem::path BrowserRedirectPage::write(const std::string& url) {
    const std::string page = html(url);
    // A fresh file replaces the old one by rename, so a link planted under the name is replaced,
    // never followed.
    atomic_file::write(path_, Bytes(page.begin(), page.end()), 0600);
    return path_;
}

void BrowserRedirectPage::remove() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace vintrel
