/*
 * Prepares OpenSSL in two steps: a context carries the settings that connections share, then
 * configurePeer gives a single SSL object the name or address its certificate must match.
 * configurePeer has to run before the handshake to affect it, and verifyFailureText has something
 * to report only afterwards.
 */
#include "TlsClientSetup.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace tls_client {

namespace {

bool isIpLiteral (const std::string& host)
{
    unsigned char buf[16];
    return inet_pton (AF_INET, host.c_str(), buf) == 1 || inet_pton (AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

// On false the context still belongs to the caller, perhaps partly configured; createContext frees
// its own.
bool configureContext (SSL_CTX* ctx)
{
    if (SSL_CTX_set_min_proto_version (ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_default_verify_paths (ctx) != 1)
        return false;
    SSL_CTX_set_verify (ctx, SSL_VERIFY_PEER, nullptr);
    return true;
}

SSL_CTX* createContext()
{
    SSL_CTX* ctx = SSL_CTX_new (TLS_client_method());
    if (ctx != nullptr && ! configureContext (ctx))
    {
        SSL_CTX_free (ctx);
        return nullptr;
    }
    return ctx;
}

bool configurePeer (SSL* ssl, const std::string& host)
{
    if (host.empty())
        return true;
    X509_VERIFY_PARAM* param = SSL_get0_param (ssl);
    if (isIpLiteral (host))
        return X509_VERIFY_PARAM_set1_ip_asc (param, host.c_str()) == 1;

    // A "*" that is only part of a label, as in "w*", no longer matches; a whole "*" label still
    // does.
    X509_VERIFY_PARAM_set_hostflags (param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name (ssl, host.c_str()) == 1 && SSL_set1_host (ssl, host.c_str()) == 1;
}

std::string verifyFailureText (SSL* ssl)
{
    if (ssl == nullptr)
        return {};
    const long result = SSL_get_verify_result (ssl);
    if (result == X509_V_OK)
        return {};
    return std::string ("certificate verify failed: ") + X509_verify_cert_error_string (result);
}

} // namespace tls_client
