#include "tests/win/tray/local_http_server.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <vector>

namespace {

struct WinsockUser {
    WinsockUser()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};

SOCKET BindLocal(unsigned short& port)
{
    static WinsockUser winsock;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return s;
}

bool SendAll(SOCKET s, const char* data, std::size_t size)
{
    while (size > 0) {
        int sent = send(s, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

CLocalHttpServer::CLocalHttpServer()
{
    m_listener = BindLocal(m_port);
    if (m_listener != INVALID_SOCKET && listen(m_listener, 8) == 0)
        m_thread = std::thread(&CLocalHttpServer::Serve, this);
}

CLocalHttpServer::~CLocalHttpServer()
{
    m_stopping = true;
    closesocket(m_listener);
    if (m_thread.joinable())
        m_thread.join();
}

std::wstring CLocalHttpServer::BaseUrl() const { return L"http://127.0.0.1:" + std::to_wstring(m_port); }

void CLocalHttpServer::Answer(const std::string& path, HttpAnswer answer)
{
    std::lock_guard guard(m_lock);
    m_answers[path] = std::move(answer);
}

int CLocalHttpServer::Requests(const std::string& path) const
{
    std::lock_guard guard(m_lock);
    auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : found->second;
}

void CLocalHttpServer::Serve()
{
    while (!m_stopping) {
        SOCKET client = accept(m_listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        Handle(client);
        shutdown(client, SD_SEND);
        closesocket(client);
    }
}

void CLocalHttpServer::Handle(SOCKET client)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        int received = recv(client, buffer, sizeof buffer, 0);
        if (received <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(received));
    }
    std::size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);

    HttpAnswer answer;
    bool found;
    {
        std::lock_guard guard(m_lock);
        ++m_requests[path];
        auto entry = m_answers.find(path);
        found = entry != m_answers.end();
        if (found)
            answer = entry->second;
    }
    if (!found) {
        std::string page = "<html><body>404 Not Found</body></html>";
        std::string header = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
        SendAll(client, (header + page).data(), header.size() + page.size());
        return;
    }
    std::uint64_t size = answer.patternSize ? answer.patternSize : answer.body.size();
    std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    if (!SendAll(client, header.data(), header.size()))
        return;
    std::uint64_t toSend = std::min<std::uint64_t>(size, answer.cutAfter);
    if (!answer.patternSize) {
        SendAll(client, answer.body.data(), static_cast<std::size_t>(toSend));
        return;
    }
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t offset = 0; offset < toSend;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), toSend - offset));
        for (std::size_t i = 0; i < n; ++i)
            chunk[i] = static_cast<char>(PatternByte(offset + i));
        if (!SendAll(client, chunk.data(), n))
            return;
        offset += n;
    }
}

unsigned short UnusedLocalPort()
{
    unsigned short port = 0;
    SOCKET s = BindLocal(port);
    closesocket(s);
    return port;
}
