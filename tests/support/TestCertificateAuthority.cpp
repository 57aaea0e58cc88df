/*
 * Builds a self-signed EC P-256 certificate authority in memory with OpenSSL, writes its
 * certificate to ca.pem in its own temporary folder, and signs server leaf certificates with its
 * key on request. The key and certificate sit behind the State pointer, so the header needs no
 * OpenSSL types. Each issued leaf gets a fresh key and a serial of 100 plus the running count, and
 * its certificate and key are written as numbered PEM files beside ca.pem. Any failing OpenSSL
 * step throws through check.
 */
#include "support/TestCertificateAuthority.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace vintrel::test {
namespace {

namespace fs = std::filesystem;

// Turns a failed step into an exception that names it, for example "test CA: extension failed".
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// issuer supplies the signing certificate for extensions that refer to it, such as the authority
// key identifier. For the self-signed authority, issuer is the certificate itself. X509_add_ext
// stores a copy, so the local extension is freed afterwards.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

CertificatePtr newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    CertificatePtr certificate(X509_new());
    check(certificate != nullptr, "certificate");
    // Version value 2 means X.509 v3, which the extensions added later require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from one hour ago, so a verifier whose clock is slightly behind still accepts it,
    // until seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return certificate;
}

// write reports whether the PEM call succeeded. The file is closed either way before that result
// is checked, so a failed write does not leave the handle open.
template <typename Write>
void writePem(const fs::path& path, Write write) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "open PEM file");
    const bool ok = write(file);
    std::fclose(file);
    check(ok, "write PEM file");
}

// inet_pton returns 1 only for a complete IPv4 or IPv6 literal. The 16-byte buffer fits the larger
// IPv6 form.
bool isIpAddress(const std::string& text) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

struct TestCertificateAuthority::State {
    KeyPtr key;
    CertificatePtr certificate;
};

// folder_ is declared before state_ and certificateFile_, so the temporary folder already exists
// when ca.pem is written into it.
TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) : state_(std::make_unique<State>()) {
    state_->key = newKey();
    state_->certificate = newCertificate(state_->key.get(), commonName, 1);
    X509* certificate = state_->certificate.get();
    // Issuer name equal to subject name, together with the signature by the same key below, makes
    // the certificate self-signed.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    check(X509_sign(certificate, state_->key.get(), EVP_sha256()) > 0, "CA signature");
    certificateFile_ = folder_ / "ca.pem";
    writePem(certificateFile_, [&](FILE* file) { return PEM_write_X509(file, certificate) == 1; });
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificateAuthority::Issued TestCertificateAuthority::issueServerCertificate(
    const std::vector<std::string>& names) {
    // The first name becomes the common name, so at least one name is required.
    check(!names.empty(), "names");
    ++issued_;
    const KeyPtr key = newKey();
    // issued_ is already incremented here, so the first leaf gets serial 101 and the second 102,
    // never the authority's serial 1.
    const CertificatePtr certificate = newCertificate(key.get(), names.front(), 100 + issued_);
    X509* issuer = state_->certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer));
    std::string alternatives;
    for (const std::string& name : names) {
        if (!alternatives.empty()) alternatives += ",";
        alternatives += (isIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), issuer, NID_subject_alt_name, alternatives);
    // keyid:always needs the issuer's subject key identifier, which the authority certificate
    // received in the constructor.
    addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(certificate.get(), state_->key.get(), EVP_sha256()) > 0, "leaf signature");

    // The second leaf, for example, goes to server-2.pem and server-2-key.pem.
    Issued issued{folder_ / ("server-" + std::to_string(issued_) + ".pem"),
                  folder_ / ("server-" + std::to_string(issued_) + "-key.pem")};
    writePem(issued.certificateFile, [&](FILE* file) { return PEM_write_X509(file, certificate.get()) == 1; });
    writePem(issued.keyFile, [&](FILE* file) {
        // No cipher and no passphrase are passed, so the key is written unencrypted and a test
        // server can load it directly.
        return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return issued;
}

}  // namespace vintrel::test
