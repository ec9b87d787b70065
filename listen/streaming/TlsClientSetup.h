// Shared TLS client settings of both relay transports: TLS 1.2 or later, the system's trust
// store (OpenSSL's default paths, so SSL_CERT_FILE / SSL_CERT_DIR apply), peer verification,
// server name indication and a host (or IP address) check.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tls_client {

// A new client context with verification on; null when the library refuses.
SSL_CTX* createContext();
// The same settings on a context made elsewhere.
bool configureContext (SSL_CTX* ctx);

// SNI (names only, never IP literals) and the name or address the certificate must match.
bool configurePeer (SSL* ssl, const std::string& host);

// Why the handshake failed, when the peer's certificate was refused; "" otherwise.
std::string verifyFailureText (SSL* ssl);

} // namespace tls_client
