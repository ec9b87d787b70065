// The relay's view of one HTTP exchange, free of the HTTP library: the request as parsed,
// and the writer a route handler answers through or takes the connection from.
#pragma once

#include "net_conn.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

struct httpHeader
{
    std::string name;
    std::string value;
};

struct httpRequest
{
    std::string method;
    std::string target; // as sent
    std::string path; // decoded path of the target
    std::string rawQuery; // the part after "?", undecoded
    std::vector<httpHeader> headers;

    // Every value of the header (name compared without case), in order.
    std::vector<std::string> headerValues (std::string_view name) const;
    // The first value, or "" when absent.
    std::string header (std::string_view name) const;
    // The first value of a query parameter, decoded; "" when absent.
    std::string queryValue (std::string_view name) const;
};

// Parameter pairs of a query in order; pairs that cannot be decoded are left out.
std::vector<std::pair<std::string, std::string>> parseQuery (std::string_view rawQuery);
// Percent-decoding; "+" is a blank when plusIsSpace. nullopt on a bad escape.
std::optional<std::string> percentDecode (std::string_view s, bool plusIsSpace);

// A connection taken over from the HTTP server, with the bytes it had read past the request.
struct hijackedConn
{
    std::shared_ptr<netConn> conn;
    std::vector<uint8_t> buffered;
};

class httpResponseWriter
{
public:
    virtual ~httpResponseWriter() = default;
    // Sets a header of the coming answer (replacing one of the same name).
    virtual void setHeader (std::string name, std::string value) = 0;
    // Sends the whole answer; only the first call counts.
    virtual void writeResponse (int status, std::string_view body) = 0;
    // Whether hijack can work at all on this kind of connection.
    virtual bool canHijack() const { return true; }
    // Takes the connection away from the server, which then neither answers nor reuses it.
    // nullopt with err when it cannot.
    virtual std::optional<hijackedConn> hijack (std::string& err) = 0;
};

// A plain-text error answer: the message and a newline.
void writePlainError (httpResponseWriter& w, int status, std::string_view message);

// True when some comma-separated value of some line of the header equals token without case.
bool headerContainsToken (const httpRequest& r, std::string_view name, std::string_view token);

bool equalFold (std::string_view a, std::string_view b);

} // namespace relay
