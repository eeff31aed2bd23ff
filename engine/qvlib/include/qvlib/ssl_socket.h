#ifndef QVLIB_SSL_SOCKET_H
#define QVLIB_SSL_SOCKET_H

#include <stdint.h>

#include <qvlib/socket.h>

// TLS client connections (mbed TLS) on top of connected TCP sockets. One process-wide
// configuration; server certificates are always verified: against the bundles handed to
// SetSslPublicKeys, or, while none has loaded, against the system's bundle. Sends and receives
// answer qvSocket results, so callers treat plain and TLS connections alike.
namespace qvSSLSocket
{
    struct SSLSocket;
    typedef SSLSocket* Socket;

    enum Result
    {
        RESULT_OK                 = 0,
        RESULT_SSL_INIT_FAILED    = -2000,
        RESULT_HANDSHAKE_FAILED   = -2001,
        RESULT_HANDSHAKE_TIMEOUT  = -2002,
        RESULT_CERT_VERIFY_FAILED = -2003,
    };

    // Trusted while no bundle has been loaded with SetSslPublicKeys.
    static const char SYSTEM_CA_BUNDLE[] = "/etc/ssl/certs/ca-certificates.crt";

    Result Initialize();
    Result Finalize();

    // Parses a PEM bundle; data[size] must be 0 (the parse covers size + 1 bytes, as mbed TLS
    // needs for PEM text). A bundle is taken whole or not at all; each call adds to the trusted
    // certificates. A bundle that fails leaves verification on.
    Result SetSslPublicKeys(const uint8_t* key, uint32_t key_len);

    // Runs the handshake on a connected socket; host names the server for SNI and for the
    // certificate check. timeout_us (0: none) bounds the whole handshake. The TCP socket stays
    // the caller's: Delete never closes it.
    Result New(qvSocket::Socket socket, const char* host, uint64_t timeout_us, Socket* sslsocket);
    Result Delete(Socket socket);

    qvSocket::Result Send(Socket socket, const void* buffer, int length, int* sent_bytes);
    // Reads at most length - 1 bytes and terminates them.
    qvSocket::Result Receive(Socket socket, void* buffer, int length, int* received_bytes);
    qvSocket::Result SetReceiveTimeout(Socket socket, uint64_t timeout_us);
}

#endif
