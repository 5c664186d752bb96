#pragma once
// A small HTTP(S) client over libcurl: POST with connect and total time-outs, the server's
// certificate always verified, a bounded answer, and one connection kept for the next call.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor::net {

struct HttpOptions {
    long ConnectTimeoutMs = 10000;  // 0: no limit
    long TotalTimeoutMs = 60000;    // 0: no limit
    // PEM file of the certificate authorities to trust instead of the system's store; empty: the
    // system's store. Certificates are verified either way.
    std::string CaFile;
    int64_t MaxResponseBytes = int64_t(64) << 20;
};

class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class HttpTimeout : public HttpError {
public:
    using HttpError::HttpError;
};

struct HttpResponse {
    long Status = 0;
    std::string Body;
};

// Not thread-safe: one client per thread or behind a lock.
class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Raises HttpTimeout when a time-out ends the call, HttpError for every other failure of the
    // transfer (refused, certificate not trusted, cut-off or oversized answer).
    HttpResponse Post(const std::string& url, const std::vector<std::string>& headers, const std::string& body);
    const HttpOptions& Options() const { return fOptions; }
    // Connections opened so far (a reused connection does not count again).
    long ConnectionsOpened() const { return fConnections; }

private:
    HttpOptions fOptions;
    void* fCurl = nullptr;
    long fConnections = 0;
};

}  // namespace quor::net
