#pragma once

#include <string_view>
#include <variant>

#include "core/connectivity/HTTPRequest.h"
#include "core/connectivity/HTTPResponse.h"
#include "core/connectivity/LocalHostControlAction.h"

namespace vintrel {

// Decides what a browser-control request gets, with no socket, thread or host involved: an answer
// at once (the page, or a refusal), the status snapshot, or an action for the host to perform. The
// server carries the decision out; a request the host serves is answered 200 with what it replies.
class LocalHostControlRouter {
public:
    // The request asks for the status snapshot.
    struct SnapshotRequest {
        friend bool operator==(const SnapshotRequest&, const SnapshotRequest&) = default;
    };
    using Route = std::variant<HTTPResponse, SnapshotRequest, LocalHostControlAction>;

    // Checks, in this order, the framing, the Host header, the page, the "/api/" prefix, the token
    // (header "x-vintrel-local-token" against accessToken), the Origin of anything but a GET, then the
    // route table; the first that refuses answers. An empty accessToken authenticates nobody.
    static Route route(const HTTPRequest& request, std::string_view accessToken);
};

}  // namespace vintrel
