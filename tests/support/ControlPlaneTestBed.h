#pragma once

#include <memory>

#include "core/platform/CurlHttpClient.h"
#include "support/FakeControlPlane.h"
#include "support/TestCertificateAuthority.h"

namespace vintrel::test {

// A fake control plane over plain HTTP or HTTPS (certificate from its own test CA), with an HTTP
// client that trusts that CA.
struct ControlPlaneTestBed {
    explicit ControlPlaneTestBed(bool tls)
        : server(tls ? std::make_unique<FakeControlPlane>(ca) : std::make_unique<FakeControlPlane>()),
          http(std::make_shared<CurlHttpClient>(CurlHttpClient::Options{ca.certificateFile()})) {}

    TestCertificateAuthority ca;
    std::unique_ptr<FakeControlPlane> server;
    std::shared_ptr<CurlHttpClient> http;
};

}  // namespace vintrel::test
