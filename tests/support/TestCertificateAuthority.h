#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TemporaryDirectory.h"

namespace vintrel::test {

// A throw-away certificate authority made with OpenSSL at test time (EC P-256, SHA-256), its
// files in a private temporary folder removed with the object.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& commonName = "Vintrel Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The authority's certificate (PEM), for a client's trust store.
    const std::filesystem::path& certificateFile() const noexcept { return certificateFile_; }

    struct Issued {
        std::filesystem::path certificateFile;  // PEM leaf certificate
        std::filesystem::path keyFile;          // PEM private key
    };

    // A TLS server certificate for the given names; entries that parse as IP addresses become IP
    // subject-alternative names, the others DNS names.
    Issued issueServerCertificate(const std::vector<std::string>& names);

private:
    struct State;
    TemporaryDirectory folder_;
    std::unique_ptr<State> state_;
    std::filesystem::path certificateFile_;
    int issued_ = 0;
};

}  // namespace vintrel::test
