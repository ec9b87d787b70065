// The relay's HTTP server: one listening socket, one task per connection running the route
// handler, keep-alive, a 10 s limit for reading a request's header and none for anything else.
#pragma once

#include "http_request.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace relay {

using httpHandler = std::function<void (httpResponseWriter&, const httpRequest&)>;

inline constexpr std::chrono::seconds kReadHeaderTimeout { 10 };

class httpServer
{
public:
    httpServer();
    ~httpServer();
    httpServer (const httpServer&) = delete;
    httpServer& operator= (const httpServer&) = delete;

    // Binds and listens on the address; false with a "listen tcp ..." text on failure.
    bool listen (const std::string& addr, std::string& err);
    // Accepts connections until accepting fails for good; returns that error.
    std::string serve (httpHandler handler);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace relay
