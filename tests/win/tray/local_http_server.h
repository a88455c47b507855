#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the update tests: fixed answers
// per path, a count of requests, and answers that break off mid-body.
#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct HttpAnswer {
    std::string body;
    // When set, only this many body bytes are sent before the connection
    // is closed, though the header announces the whole body.
    std::size_t cutAfter = std::string::npos;
    // When nonzero, the body is this many bytes of a repeating pattern
    // (PatternByte) instead of `body`.
    std::uint64_t patternSize = 0;
};

inline std::uint8_t PatternByte(std::uint64_t offset) { return static_cast<std::uint8_t>((offset * 7 + 3) % 251); }

class CLocalHttpServer {
public:
    CLocalHttpServer();
    ~CLocalHttpServer();
    CLocalHttpServer(const CLocalHttpServer&) = delete;
    CLocalHttpServer& operator=(const CLocalHttpServer&) = delete;

    // "http://127.0.0.1:PORT"; paths without an answer get a 404 page.
    std::wstring BaseUrl() const;
    void Answer(const std::string& path, HttpAnswer answer);
    int Requests(const std::string& path) const;

private:
    void Serve();
    void Handle(SOCKET client);

    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
    mutable std::mutex m_lock;
    std::map<std::string, HttpAnswer> m_answers;
    std::map<std::string, int> m_requests;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens.
unsigned short UnusedLocalPort();
