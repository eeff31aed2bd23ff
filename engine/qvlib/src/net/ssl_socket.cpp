// TLS client sockets over mbed TLS 2.28.
//
// One configuration serves every connection, and it is written only while no handshake runs:
// Initialize sets it up with verification required and the one trusted chain, and the chain's
// contents change only under the write side of g_TrustLock (loading a bundle, or the system
// bundle on first use), while every handshake holds the read side. Nothing a connection needs of
// its own (its time-out, its deadline) lives in the shared configuration: the time-out is in the
// connection's network context and bounds the handshake through the receive callback. mbed TLS's
// handshake time-out range is for DTLS retransmission and is left alone.
//
// Trust fails closed: with no bundle loaded the system bundle is trusted; a bundle that does not
// parse as a whole is refused and changes nothing; a system bundle that cannot be read leaves the
// chain empty, so every certificate is refused. A refused certificate is logged with why, from the
// verification flags, in terms of what the game's author can change (the trusted bundles, the host
// name in the URL, the certificate).

#include <qvlib/ssl_socket.h>

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509.h>
#include <mbedtls/x509_crt.h>

#include <qvlib/mutex.h>
#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "net_private.h"

namespace qvSSLSocket
{
    // The receive callback's view of the connection.
    struct NetContext
    {
        mbedtls_net_context m_Net;
        // Applied when mbed TLS asks for no time-out of its own; 0 waits without limit.
        uint64_t            m_TimeoutUs;
        // Monotonic microseconds after which the handshake gives up; 0 once it is over.
        uint64_t            m_Deadline;
    };

    struct SSLSocket
    {
        mbedtls_ssl_context m_SSL;
        NetContext          m_Net;
        // Set by the timer callback.
        uint64_t            m_TimerStart;
        uint32_t            m_IntermediateDelay;
        // 0 means no timer.
        uint32_t            m_FinalDelay;
    };

    static const char PERSONALISATION[] = "orvane_ssl_client";
    static const size_t ERROR_TEXT_SIZE = 512;

    static bool                     g_Initialized = false;
    static mbedtls_ssl_config       g_Config;
    static mbedtls_ctr_drbg_context g_CtrDrbg;
    static mbedtls_entropy_context  g_Entropy;
    // The generator is drawn from by every connecting thread; the lock makes that safe however
    // the library was built.
    static qvMutex::HMutex          g_RandomMutex = 0;

    // Guards the chain's contents and the two flags below: handshakes read, loaders write.
    static pthread_rwlock_t         g_TrustLock = PTHREAD_RWLOCK_INITIALIZER;
    static mbedtls_x509_crt         g_Chain;
    // A bundle of the caller's is in g_Chain: the system bundle is no longer trusted.
    static bool                     g_KeysLoaded = false;
    // The system bundle was tried (loaded, or found unreadable and left out).
    static bool                     g_SystemBundleTried = false;

#define QV_SSL_ERROR_NAME(code) case code: return #code

    // The library's macro name for the network and certificate codes the log lines name.
    static const char* ErrorName(int code)
    {
        switch (code)
        {
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_SOCKET_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_CONNECT_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_BIND_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_LISTEN_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_ACCEPT_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_RECV_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_SEND_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_CONN_RESET);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_UNKNOWN_HOST);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_BUFFER_TOO_SMALL);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_INVALID_CONTEXT);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_POLL_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_NET_BAD_INPUT_DATA);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_FEATURE_UNAVAILABLE);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_UNKNOWN_OID);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_FORMAT);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_VERSION);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_SERIAL);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_ALG);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_NAME);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_DATE);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_SIGNATURE);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_INVALID_EXTENSIONS);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_UNKNOWN_VERSION);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_UNKNOWN_SIG_ALG);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_SIG_MISMATCH);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_BAD_INPUT_DATA);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_ALLOC_FAILED);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_FILE_IO_ERROR);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_BUFFER_TOO_SMALL);
            QV_SSL_ERROR_NAME(MBEDTLS_ERR_X509_FATAL_ERROR);
        }
        return "Unknown error";
    }

#undef QV_SSL_ERROR_NAME

// The arguments of the "%s - %d (%c0x%04X)" messages.
#define QV_SSL_CODE_ARGS(code) ErrorName(code), (code), (code) < 0 ? '-' : ' ', (unsigned int)((code) < 0 ? -(code) : (code))

    static int LockedRandom(void* context, unsigned char* output, size_t length)
    {
        qvMutex::ScopedLock lock(g_RandomMutex);
        return mbedtls_ctr_drbg_random(context, output, length);
    }

    // ---- Network callbacks ------------------------------------------------------------------

    static int SendCallback(void* context, const unsigned char* buffer, size_t length)
    {
        NetContext* net = (NetContext*)context;
        if (net->m_Net.fd < 0)
            return MBEDTLS_ERR_NET_INVALID_CONTEXT;
        // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE.
        ssize_t n = send(net->m_Net.fd, buffer, length, MSG_NOSIGNAL);
        if (n >= 0)
            return (int)n;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return MBEDTLS_ERR_SSL_WANT_WRITE;
        if (errno == EPIPE || errno == ECONNRESET)
            return MBEDTLS_ERR_NET_CONN_RESET;
        return MBEDTLS_ERR_NET_SEND_FAILED;
    }

    static int ReceiveTimeoutCallback(void* context, unsigned char* buffer, size_t length, uint32_t timeout_ms)
    {
        NetContext* net = (NetContext*)context;
        if (net->m_Net.fd < 0)
            return MBEDTLS_ERR_NET_INVALID_CONTEXT;

        int64_t wait_ms = timeout_ms;
        if (wait_ms == 0 && net->m_TimeoutUs != 0)
            wait_ms = (int64_t)(net->m_TimeoutUs / 1000);
        if (net->m_Deadline != 0)
        {
            uint64_t now = qvSocket::GetMonotonicTime();
            if (now >= net->m_Deadline)
                return MBEDTLS_ERR_SSL_TIMEOUT;
            int64_t left_ms = (int64_t)((net->m_Deadline - now + 999) / 1000);
            if (wait_ms == 0 || left_ms < wait_ms)
                wait_ms = left_ms;
        }

        // One descriptor waited on directly: the poller's list would cost an allocation per read.
        struct pollfd entry = {net->m_Net.fd, POLLIN, 0};
        int ready = poll(&entry, 1, wait_ms == 0 ? -1 : (int)wait_ms);
        if (ready == 0)
            return MBEDTLS_ERR_SSL_TIMEOUT;
        if (ready < 0)
            return errno == EINTR ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
        return mbedtls_net_recv(&net->m_Net, buffer, length);
    }

    static void SetTimerCallback(void* context, uint32_t intermediate_ms, uint32_t final_ms)
    {
        SSLSocket* socket = (SSLSocket*)context;
        socket->m_TimerStart = qvSocket::GetMonotonicTime();
        socket->m_IntermediateDelay = intermediate_ms;
        socket->m_FinalDelay = final_ms;
    }

    static int GetTimerCallback(void* context)
    {
        SSLSocket* socket = (SSLSocket*)context;
        if (socket->m_FinalDelay == 0)
            return -1;
        uint64_t elapsed_ms = (qvSocket::GetMonotonicTime() - socket->m_TimerStart) / 1000;
        if (elapsed_ms >= socket->m_FinalDelay)
            return 2;
        if (elapsed_ms >= socket->m_IntermediateDelay)
            return 1;
        return 0;
    }

    // ---- Set-up and trust -------------------------------------------------------------------

    Result Initialize()
    {
        QV_ASSERT(!g_Initialized);
        g_KeysLoaded = false;
        g_SystemBundleTried = false;
        mbedtls_ssl_config_init(&g_Config);
        mbedtls_ctr_drbg_init(&g_CtrDrbg);
        mbedtls_entropy_init(&g_Entropy);
        mbedtls_x509_crt_init(&g_Chain);
        g_RandomMutex = qvMutex::New();
        g_Initialized = true;

        int ret = mbedtls_ctr_drbg_seed(&g_CtrDrbg, mbedtls_entropy_func, &g_Entropy,
                                        (const unsigned char*)PERSONALISATION, sizeof(PERSONALISATION) - 1);
        if (ret != 0)
        {
            qvLogError("mbedtls_ctr_drbg_seed failed: %s - %d (%c0x%04X)", QV_SSL_CODE_ARGS(ret));
            return RESULT_SSL_INIT_FAILED;
        }
        ret = mbedtls_ssl_config_defaults(&g_Config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
        if (ret != 0)
        {
            qvLogError("mbedtls_ssl_config_defaults failed: %s - %d (%c0x%04X)", QV_SSL_CODE_ARGS(ret));
            return RESULT_SSL_INIT_FAILED;
        }
        mbedtls_ssl_conf_rng(&g_Config, LockedRandom, &g_CtrDrbg);
        // Set once: from here on only the chain's contents change, under g_TrustLock.
        mbedtls_ssl_conf_authmode(&g_Config, MBEDTLS_SSL_VERIFY_REQUIRED);
        mbedtls_ssl_conf_ca_chain(&g_Config, &g_Chain, 0);
        return RESULT_OK;
    }

    Result Finalize()
    {
        if (!g_Initialized)
            return RESULT_OK;
        mbedtls_x509_crt_free(&g_Chain);
        mbedtls_ssl_config_free(&g_Config);
        mbedtls_ctr_drbg_free(&g_CtrDrbg);
        mbedtls_entropy_free(&g_Entropy);
        qvMutex::Delete(g_RandomMutex);
        g_RandomMutex = 0;
        g_KeysLoaded = false;
        g_SystemBundleTried = false;
        g_Initialized = false;
        return RESULT_OK;
    }

    static void LogParseError(int ret)
    {
        char text[ERROR_TEXT_SIZE];
        mbedtls_strerror(ret, text, sizeof(text));
        qvLogError("SSLSocket mbedtls_x509_crt_parse: %s0x%04x - %s", ret < 0 ? "-" : "", (unsigned int)(ret < 0 ? -ret : ret), text);
    }

    Result SetSslPublicKeys(const uint8_t* key, uint32_t key_len)
    {
        QV_ASSERT(g_Initialized);
        // Parsed on its own first: a bundle with one broken certificate is refused as a whole
        // and the trusted chain never holds half of it.
        mbedtls_x509_crt candidate;
        mbedtls_x509_crt_init(&candidate);
        int ret = mbedtls_x509_crt_parse(&candidate, key, (size_t)key_len + 1);
        mbedtls_x509_crt_free(&candidate);
        if (ret != 0)
        {
            LogParseError(ret);
            return RESULT_SSL_INIT_FAILED;
        }

        pthread_rwlock_wrlock(&g_TrustLock);
        if (!g_KeysLoaded)
        {
            // The system bundle stood in only until the game's own trust arrived.
            mbedtls_x509_crt_free(&g_Chain);
            mbedtls_x509_crt_init(&g_Chain);
        }
        ret = mbedtls_x509_crt_parse(&g_Chain, key, (size_t)key_len + 1);
        g_KeysLoaded = true;
        pthread_rwlock_unlock(&g_TrustLock);
        if (ret != 0)
        {
            // The same bytes parsed a moment ago; only memory can run out here.
            LogParseError(ret);
            return RESULT_SSL_INIT_FAILED;
        }
        return RESULT_OK;
    }

    // Loads the system bundle the first time a connection needs trust and no bundle was given.
    static void EnsureTrust()
    {
        pthread_rwlock_rdlock(&g_TrustLock);
        bool ready = g_KeysLoaded || g_SystemBundleTried;
        pthread_rwlock_unlock(&g_TrustLock);
        if (ready)
            return;

        pthread_rwlock_wrlock(&g_TrustLock);
        if (!g_KeysLoaded && !g_SystemBundleTried)
        {
            g_SystemBundleTried = true;
            // Certificates the library cannot read are skipped (a positive result); the rest of
            // the bundle is still trusted. A bundle that cannot be read leaves the chain empty.
            int ret = mbedtls_x509_crt_parse_file(&g_Chain, SYSTEM_CA_BUNDLE);
            if (ret < 0)
            {
                char text[ERROR_TEXT_SIZE];
                mbedtls_strerror(ret, text, sizeof(text));
                qvLogError("Unable to load the system certificate bundle '%s' (%s): every server certificate will be refused", SYSTEM_CA_BUNDLE, text);
            }
        }
        pthread_rwlock_unlock(&g_TrustLock);
    }

    // ---- Connections ------------------------------------------------------------------------

    static void FreeSocket(SSLSocket* socket)
    {
        mbedtls_ssl_free(&socket->m_SSL);
        free(socket);
    }

    // An IPv4 or IPv6 address as URLs give it (an IPv6 one without its brackets).
    static bool IsAddressLiteral(const char* host)
    {
        unsigned char address[sizeof(struct in6_addr)];
        return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
    }

    // Appends "; " and the text to the reasons, as far as they fit.
    static void AppendReason(char* reasons, size_t size, const char* text)
    {
        if (reasons[0] != 0)
            qvStrlCat(reasons, "; ", size);
        qvStrlCat(reasons, text, size);
    }

    // Why the server's certificate was refused, in the words of the person who has to mend it, from
    // mbed TLS's verification flags: "Host 'h': reason; reason", or "" when no flag is set.
    static void DescribeVerifyFlags(uint32_t flags, const char* host, bool keys_loaded, char* text, size_t size)
    {
        char reasons[ERROR_TEXT_SIZE];
        reasons[0] = 0;
        if (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED)
        {
            char untrusted[128];
            if (keys_loaded)
                qvStrlCpy(untrusted, "it is not signed by an authority of the certificate bundles loaded", sizeof(untrusted));
            else
                qvSnPrintf(untrusted, sizeof(untrusted), "it is not signed by an authority of the system bundle '%s'",
                           SYSTEM_CA_BUNDLE);
            AppendReason(reasons, sizeof(reasons), untrusted);
        }
        if (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH)
        {
            // mbed TLS 2.28 compares the host with the certificate's DNS names alone, even when
            // the certificate lists the address as well.
            AppendReason(reasons, sizeof(reasons),
                         IsAddressLiteral(host)
                             ? "certificates are matched against DNS names only, so an IP address cannot be verified: "
                               "use a name the certificate lists (\"localhost\" for this machine)"
                             : "it is not issued for that name");
        }
        if (flags & MBEDTLS_X509_BADCERT_EXPIRED)
            AppendReason(reasons, sizeof(reasons), "it has expired");
        if (flags & MBEDTLS_X509_BADCERT_FUTURE)
            AppendReason(reasons, sizeof(reasons), "it is not valid yet");

        // Whatever else is set, in the library's own words, one line each.
        uint32_t rest = flags & ~(uint32_t)(MBEDTLS_X509_BADCERT_NOT_TRUSTED | MBEDTLS_X509_BADCERT_CN_MISMATCH |
                                            MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE);
        if (rest != 0)
        {
            char info[ERROR_TEXT_SIZE];
            if (mbedtls_x509_crt_verify_info(info, sizeof(info), "", rest) > 0)
            {
                char* save = 0;
                for (char* line = qvStrTok(info, "\n", &save); line != 0; line = qvStrTok(0, "\n", &save))
                {
                    if (line[0] >= 'A' && line[0] <= 'Z')
                        line[0] = (char)(line[0] - 'A' + 'a');
                    AppendReason(reasons, sizeof(reasons), line);
                }
            }
        }

        if (reasons[0] == 0)
            text[0] = 0;
        else
            qvSnPrintf(text, size, " Host '%s': %s.", host, reasons);
    }

    static int Handshake(SSLSocket* socket)
    {
        int ret;
        do
        {
            ret = mbedtls_ssl_handshake(&socket->m_SSL);
            // A deadline that passed while the library asked to be called again.
            if ((ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) && socket->m_Net.m_Deadline != 0
                && qvSocket::GetMonotonicTime() >= socket->m_Net.m_Deadline)
                ret = MBEDTLS_ERR_SSL_TIMEOUT;
        } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
        return ret;
    }

    Result New(qvSocket::Socket tcp_socket, const char* host, uint64_t timeout_us, Socket* sslsocket)
    {
        QV_ASSERT(g_Initialized);
        uint64_t start = qvSocket::GetMonotonicTime();
        qvSocket::SetSendTimeout(tcp_socket, timeout_us);
        qvSocket::SetReceiveTimeout(tcp_socket, timeout_us);
        EnsureTrust();

        SSLSocket* socket = (SSLSocket*)calloc(1, sizeof(SSLSocket));
        QV_ASSERT(socket);
        mbedtls_ssl_init(&socket->m_SSL);
        socket->m_Net.m_Net.fd = qvSocket::GetFD(tcp_socket);
        socket->m_Net.m_TimeoutUs = timeout_us;
        socket->m_Net.m_Deadline = timeout_us ? start + timeout_us : 0;

        // Held through the handshake: the certificate check walks the trusted chain.
        pthread_rwlock_rdlock(&g_TrustLock);
        int ret = mbedtls_ssl_setup(&socket->m_SSL, &g_Config);
        if (ret != 0)
        {
            pthread_rwlock_unlock(&g_TrustLock);
            qvLogError("mbedtls_ssl_setup failed: %s - %d (%c0x%04X)", QV_SSL_CODE_ARGS(ret));
            FreeSocket(socket);
            return RESULT_HANDSHAKE_FAILED;
        }
        ret = mbedtls_ssl_set_hostname(&socket->m_SSL, host);
        if (ret != 0)
        {
            pthread_rwlock_unlock(&g_TrustLock);
            qvLogError("mbedtls_ssl_set_hostname failed: %s - %d (%c0x%04X)", QV_SSL_CODE_ARGS(ret));
            FreeSocket(socket);
            return RESULT_HANDSHAKE_FAILED;
        }
        mbedtls_ssl_set_bio(&socket->m_SSL, &socket->m_Net, SendCallback, 0, ReceiveTimeoutCallback);
        mbedtls_ssl_set_timer_cb(&socket->m_SSL, socket, SetTimerCallback, GetTimerCallback);

        ret = Handshake(socket);
        bool keys_loaded = g_KeysLoaded;
        pthread_rwlock_unlock(&g_TrustLock);
        socket->m_Net.m_Deadline = 0;
        // A handshake that finished, but late, still counts as timed out.
        if (timeout_us != 0 && qvSocket::GetMonotonicTime() - start > timeout_us)
            ret = MBEDTLS_ERR_SSL_TIMEOUT;

        if (ret == 0)
        {
            uint32_t flags = mbedtls_ssl_get_verify_result(&socket->m_SSL);
            if (flags != 0)
            {
                char text[ERROR_TEXT_SIZE];
                mbedtls_x509_crt_verify_info(text, sizeof(text), "  ! ", flags);
                qvLogError("mbedtls_ssl_get_verify_result failed:\n    %s\n", text);
                FreeSocket(socket);
                return RESULT_HANDSHAKE_FAILED;
            }
            *sslsocket = socket;
            return RESULT_OK;
        }

        char text[ERROR_TEXT_SIZE];
        mbedtls_strerror(ret, text, sizeof(text));
        qvLogError("SSLSocket mbedtls_ssl_handshake: %d - %s", ret, text);
        if (ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
        {
            char reasons[ERROR_TEXT_SIZE];
            DescribeVerifyFlags(mbedtls_ssl_get_verify_result(&socket->m_SSL), host, keys_loaded, reasons, sizeof(reasons));
            FreeSocket(socket);
            qvLogError("Unable to verify the server's certificate.%s", reasons);
            return RESULT_CERT_VERIFY_FAILED;
        }
        FreeSocket(socket);
        if (ret == MBEDTLS_ERR_SSL_TIMEOUT)
        {
            qvLogError("SSL handshake timeout");
            return RESULT_HANDSHAKE_TIMEOUT;
        }
        return RESULT_HANDSHAKE_FAILED;
    }

    Result Delete(Socket socket)
    {
        if (!socket)
            return RESULT_OK;
        mbedtls_ssl_close_notify(&socket->m_SSL);
        // The TCP socket belongs to whoever connected it.
        socket->m_Net.m_Net.fd = -1;
        FreeSocket(socket);
        return RESULT_OK;
    }

    static qvSocket::Result StatusToResult(int ret)
    {
        switch (ret)
        {
            case MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY:
            case MBEDTLS_ERR_SSL_CLIENT_RECONNECT:
            case MBEDTLS_ERR_NET_CONN_RESET:
            // The peer closed the TCP connection without a close notification.
            case MBEDTLS_ERR_SSL_CONN_EOF:
                return qvSocket::RESULT_CONNRESET;
            case MBEDTLS_ERR_SSL_TIMEOUT:
                return qvSocket::RESULT_WOULDBLOCK;
            case MBEDTLS_ERR_NET_RECV_FAILED:
                return qvSocket::RESULT_TRY_AGAIN;
        }
        qvLogWarning("Unhandled ssl status code: %s - %d (%c0x%04X)", QV_SSL_CODE_ARGS(ret));
        return qvSocket::RESULT_UNKNOWN;
    }

    qvSocket::Result Send(Socket socket, const void* buffer, int length, int* sent_bytes)
    {
        *sent_bytes = 0;
        int ret = mbedtls_ssl_write(&socket->m_SSL, (const unsigned char*)buffer, (size_t)length);
        if (ret >= 0)
        {
            *sent_bytes = ret;
            return qvSocket::RESULT_OK;
        }
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
            return qvSocket::RESULT_TRY_AGAIN;
        return StatusToResult(ret);
    }

    qvSocket::Result Receive(Socket socket, void* buffer, int length, int* received_bytes)
    {
        *received_bytes = 0;
        QV_ASSERT(length > 0);
        int ret = mbedtls_ssl_read(&socket->m_SSL, (unsigned char*)buffer, (size_t)(length - 1));
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE || ret == MBEDTLS_ERR_SSL_CRYPTO_IN_PROGRESS
            || ret == MBEDTLS_ERR_SSL_TIMEOUT)
            return qvSocket::RESULT_WOULDBLOCK;
        if (ret > 0)
        {
            *received_bytes = ret;
            ((uint8_t*)buffer)[ret] = 0;
            return qvSocket::RESULT_OK;
        }
        return StatusToResult(ret);
    }

    qvSocket::Result SetReceiveTimeout(Socket socket, uint64_t timeout_us)
    {
        socket->m_Net.m_TimeoutUs = timeout_us;
        return qvSocket::RESULT_OK;
    }
}
