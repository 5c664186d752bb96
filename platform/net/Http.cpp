/*
 * Sends HTTP POST requests over one reusable libcurl handle and collects the answer in memory.
 * Post resets the handle, sets its options anew, runs the transfer and then returns status and
 * body or throws. Write receives the data and stops the transfer once the Sink's limit is passed.
 * An error status such as 500 is returned, not thrown. Since calls share the handle, a client can
 * run only one Post at a time.
 */
#include "platform/net/Http.h"

#include <curl/curl.h>

#include <mutex>

namespace quor::net {

namespace {

void GlobalInit() {
    static std::once_flag once;
    // libcurl's global set-up has to be done before the first handle is made; call_once makes
    // clients constructed at the same time wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string* body;
    int64_t limit;
    bool overflow = false;
};

size_t Write(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    const size_t bytes = size * n;
    if (static_cast<int64_t>(s->body->size() + bytes) > s->limit) {
        // libcurl reports the short count only as a general write error, so this flag is what lets
        // Post name the size limit as the cause.
        s->overflow = true;
        return 0;  // ends the transfer
    }
    s->body->append(data, bytes);
    return bytes;
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : fOptions(std::move(options)) {
    GlobalInit();
    fCurl = curl_easy_init();
    if (!fCurl) throw HttpError("HTTP: cannot create a transfer handle");
}

HttpClient::~HttpClient() {
    if (fCurl) curl_easy_cleanup(static_cast<CURL*>(fCurl));
}

HttpResponse HttpClient::Post(const std::string& url, const std::vector<std::string>& headers,
                              const std::string& body) {
    CURL* c = static_cast<CURL*>(fCurl);
    curl_easy_reset(c);  // keeps the open connection and the session cache
    HttpResponse response;
    Sink sink{&response.Body, fOptions.MaxResponseBytes};
    char error[CURL_ERROR_SIZE] = {0};

    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as its 3xx status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the body must stay unchanged until the transfer ends. The
    // explicit size below lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, fOptions.ConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, fOptions.TotalTimeoutMs);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!fOptions.CaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, fOptions.CaFile.c_str());
    // Lets libcurl refuse an answer whose announced length is too large before reading it; Write
    // catches those that announce none.
    if (fOptions.MaxResponseBytes > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(fOptions.MaxResponseBytes));

    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(list);
    long connects = 0;
    // Gives the new connections this transfer opened, 0 when an open one was reused. Read before
    // the error check, so failed transfers count too.
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    fConnections += connects;
    if (rc != CURLE_OK) {
        std::string what = "HTTP POST " + url + ": ";
        if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
            throw HttpError(what + "the answer exceeds " + std::to_string(fOptions.MaxResponseBytes) + " bytes");
        what += error[0] ? error : curl_easy_strerror(rc);
        if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpTimeout(what);
        throw HttpError(what);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.Status);
    return response;
}

}  // namespace quor::net
