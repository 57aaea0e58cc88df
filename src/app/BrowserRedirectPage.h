#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vintrel {

// A private page that forwards the browser to the tokened control address. Browsers are started
// with the address on their command line, which every local user can read; the page keeps the
// access token off it. The page lives in the per-user runtime folder, readable by its owner only.
class BrowserRedirectPage {
public:
    // folder: where the page is written (the runtime folder; see defaultFolder()).
    explicit BrowserRedirectPage(std::filesystem::path folder);
    // Removes the page.
    ~BrowserRedirectPage();
    BrowserRedirectPage(const BrowserRedirectPage&) = delete;
    BrowserRedirectPage& operator=(const BrowserRedirectPage&) = delete;

    // $XDG_RUNTIME_DIR, or the private temporary folder when it is not set.
    static std::filesystem::path defaultFolder();

    // Writes (replacing any earlier one) a page, mode 0600, that sends the browser to url and
    // returns its path. Throws SystemError when it cannot be written.
    std::filesystem::path write(const std::string& url);

    // Deletes the page if it exists; errors are ignored.
    void remove();

    // The page's HTML for url (url is escaped for HTML and JavaScript).
    static std::string html(const std::string& url);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vintrel
