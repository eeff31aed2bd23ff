/*
 * Serves canned HTTP responses to benchmark clients over loopback TCP. Responses are built in full
 * beforehand, then an acceptor thread hands each connection to its own detached thread, which
 * looks up the request path and sends the stored bytes. Those threads read the response map
 * without a lock, so it must be filled before the server starts.
 */
#ifndef QVLIB_BENCH_LOOPBACK_HTTP_SERVER_H
#define QVLIB_BENCH_LOOPBACK_HTTP_SERVER_H

// The HTTP benchmarks' server on 127.0.0.1: a thread per connection that answers every request at
// once with the response made for its path (404 for any other), from memory, so the clients, not
// the server, set the pace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer
{
public:
    // A 200 answer with this body for GETs of path; before Start.
    void Add(const std::string& path, const std::string& body)
    {
        // Content-Length lets a client find the end of the body while the connection stays open
        // for its next request. Adding the same path again replaces its response.
        m_Responses[path] = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
    }

    bool Start()
    {
        m_Listener = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one; getsockname below reads it back for
        // Port and Url.
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_Listener, (struct sockaddr*)&address, sizeof(address)) != 0 || listen(m_Listener, 16) != 0)
            return false;
        socklen_t size = sizeof(address);
        getsockname(m_Listener, (struct sockaddr*)&address, &size);
        m_Port = ntohs(address.sin_port);
        m_Acceptor = std::thread([this] {
            for (;;)
            {
                int fd = accept(m_Listener, 0, 0);
                if (fd < 0 || m_Stop.load())
                {
                    if (fd >= 0)
                        close(fd);
                    return;
                }
                std::thread([this, fd] { Serve(fd); }).detach();
            }
        });
        return true;
    }

    void Stop()
    {
        // Set before the shutdown, which wakes the blocked accept, so the acceptor sees the flag
        // and returns and the join can finish.
        m_Stop.store(true);
        shutdown(m_Listener, SHUT_RDWR);
        close(m_Listener);
        if (m_Acceptor.joinable())
            m_Acceptor.join();
    }

    uint16_t Port() const { return m_Port; }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Port) + path;
    }

private:
    // Answers each request on the connection until the peer closes.
    void Serve(int fd)
    {
        int one = 1;
        // Turns off Nagle's algorithm, so small responses are not held back waiting for
        // acknowledgements.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        static const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        // Bytes received but not yet answered: a request may arrive in pieces, or several in one
        // read.
        std::string pending;
        char buffer[8192];
        for (;;)
        {
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            pending.append(buffer, (size_t)n);
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos)
            {
                // The path lies between the first two spaces: "GET /a HTTP/1.1" gives start 3,
                // stop 6 and "/a". The method is not checked.
                size_t start = pending.find(' ');
                size_t stop = start == std::string::npos ? start : pending.find(' ', start + 1);
                std::string path = stop == std::string::npos ? "" : pending.substr(start + 1, stop - start - 1);
                pending.erase(0, end + 4);
                auto it = m_Responses.find(path);
                const std::string& response = it != m_Responses.end() ? it->second : missing;
                if (!SendAll(fd, response))
                    goto done;
            }
        }
    done:
        close(fd);
    }

    static bool SendAll(int fd, const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size())
        {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed
            // peer an error return instead of a SIGPIPE that would end the process.
            ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (size_t)n;
        }
        return true;
    }

    std::map<std::string, std::string> m_Responses;
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::thread m_Acceptor;
};

#endif
