#pragma once

#include <exception>
#include <string>

namespace vintrel {

// Base of every error the host throws. localizedDescription() is the exact text the operator sees.
class Error : public std::exception {
public:
    // The operator-facing message, fixed apart from any inserted value.
    virtual std::string localizedDescription() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

// A failure reported by the system or a library (errno, libcurl, libsecret, ...), passed through
// unchanged. domain names the source ("errno", "curl", ...), code is that source's own number.
class SystemError : public Error {
public:
    SystemError(std::string domain, int code, std::string message);

    // Builds an errno failure; message is "<context>: <strerror(code)>".
    static SystemError fromErrno(int code, const std::string& context);

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    std::string localizedDescription() const override { return message_; }

private:
    std::string domain_;
    int code_;
    std::string message_;
};

// The operator-facing text of a caught failure: an Error's localized description, another
// exception's what(), or unknownFailure for anything else.
std::string describeFailure(const std::exception_ptr& failure, const std::string& unknownFailure);

}  // namespace vintrel
