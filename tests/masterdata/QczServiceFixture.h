/*
 * Runs an HTTP server on its own thread so that a test can script the answers and look at what the
 * client sent. A POST is parsed, then recorded and matched with the current mode and stored answer
 * under one mutex; the response is built from copies with the mutex free. The test thread uses the
 * same mutex, so it may change answers or read the record while the server runs.
 */
#pragma once
// A stand-in for the drawing-archive web service on 127.0.0.1: records every request (SOAPAction
// and the request's fields read with libxml2) and answers from a table the test fills. Modes make
// it answer with a fault, garbage, a cut-off or oversized body, or hold the answer back until the
// fixture is released (a hanging service).
#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quor::test {

// A body that does not parse leaves Operation and Fields empty, while Action is still filled from
// the header.
struct QczRequest {
    std::string Action;     // SOAPAction without quotes
    std::string Operation;  // local name of the body's element
    // The request's fields in document order, "Name=text" (nested elements as "Name{...}"),
    // "Name=nil" for a nil element.
    std::vector<std::string> Fields;
};

class FakeQczService {
public:
    enum class Mode { Normal, Fault, Garbage, Truncated, Oversized, Hang };

    // A server passed in stays the caller's and must outlive this object; a test can put an
    // SSLServer underneath this way.
    explicit FakeQczService(httplib::Server* server = nullptr)
        : fOwned(server ? nullptr : new httplib::Server), fServer(server ? server : fOwned.get()) {
        fServer->set_keep_alive_max_count(100000);
        fServer->set_tcp_nodelay(true);
        // The pattern takes any path, since the operation is read from the body.
        fServer->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
        fPort = fServer->bind_to_any_port("127.0.0.1");
        fThread = std::thread([this] { fServer->listen_after_bind(); });
        // Connections queue on the bound socket at once; stop() only works once the server runs.
        while (!fServer->is_running()) std::this_thread::yield();
    }
    // The order matters: a handler still waiting in Hang mode would keep the server from winding
    // down, so it is released first; stop() then ends the listening loop, and only after that can
    // join() return.
    ~FakeQczService() {
        Release();
        fServer->stop();
        fThread.join();
    }

    int Port() const { return fPort; }
    std::string Address(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(fPort);
    }
    void SetMode(Mode m) {
        std::lock_guard<std::mutex> g(fLock);
        fMode = m;
    }
    // The inner XML of <OpResult> for an operation (the data-contract prefix "a:" is declared).
    void Answer(const std::string& op, const std::string& resultInner) {
        std::lock_guard<std::mutex> g(fLock);
        // Goes into the response as raw XML, so markup characters in it must already be escaped.
        // It stays in use until another call for op replaces it.
        fAnswers[op] = resultInner;
    }
    std::vector<QczRequest> Requests() {
        std::lock_guard<std::mutex> g(fLock);
        return fRequests;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(fLock);
        return fRequests.size();
    }
    // Lets a held answer go.
    void Release() {
        std::lock_guard<std::mutex> g(fLock);
        // Stays set for good: a Hang request that comes after the release returns without waiting.
        fReleased = true;
        fCv.notify_all();
    }

    static std::string Ok(const std::string& more = {}) { return "<a:Success>true</a:Success>" + more; }
    static std::string Failed(const std::string& message) {
        return "<a:ErrorMessage>" + message + "</a:ErrorMessage><a:Success>false</a:Success>";
    }

private:
    // Flattens the element children of n, calling itself for those that hold elements. Version
    // with Major 1 and Minor 2, followed by SupplierKey ABC, becomes
    // "Version{Major=1;Minor=2};SupplierKey=ABC". Text directly in n is left out, so a leaf gives
    // an empty string.
    static std::string Fields(xmlNodePtr n) {
        std::string out;
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (!out.empty()) out += ";";
            out += reinterpret_cast<const char*>(c->name);
            bool hasElements = false;
            for (xmlNodePtr k = c->children; k; k = k->next) hasElements |= k->type == XML_ELEMENT_NODE;
            // Looked up by namespace, so the prefix the client chose does not matter. libxml2
            // hands out a copy that has to be freed, as with the content below.
            xmlChar* nil = xmlGetNsProp(c, reinterpret_cast<const xmlChar*>("nil"),
                                        reinterpret_cast<const xmlChar*>("http://www.w3.org/2001/XMLSchema-instance"));
            if (nil) {
                out += "=nil";
                xmlFree(nil);
            } else if (hasElements) {
                out += "{" + Fields(c) + "}";
            } else {
                xmlChar* t = xmlNodeGetContent(c);
                out += "=" + std::string(t ? reinterpret_cast<const char*>(t) : "");
                xmlFree(t);
            }
        }
        return out;
    }

    // Fields gets the operation's namespace at index 0, then for each parameter "name@namespace"
    // and, if it has element children, one flattened string with them.
    static QczRequest Parse(const httplib::Request& req) {
        QczRequest r;
        r.Action = req.get_header_value("SOAPAction");
        if (r.Action.size() >= 2 && r.Action.front() == '"') r.Action = r.Action.substr(1, r.Action.size() - 2);
        xmlDocPtr doc = xmlReadMemory(req.body.data(), static_cast<int>(req.body.size()), "req", nullptr, XML_PARSE_NONET);
        if (!doc) return r;
        xmlNodePtr env = xmlDocGetRootElement(doc);
        for (xmlNodePtr b = env ? env->children : nullptr; b; b = b->next) {
            if (b->type != XML_ELEMENT_NODE) continue;
            for (xmlNodePtr op = b->children; op; op = op->next) {
                if (op->type != XML_ELEMENT_NODE) continue;
                r.Operation = reinterpret_cast<const char*>(op->name);
                std::string ns = op->ns && op->ns->href ? reinterpret_cast<const char*>(op->ns->href) : "";
                r.Fields.push_back("ns=" + ns);
                for (xmlNodePtr p = op->children; p; p = p->next) {
                    if (p->type != XML_ELEMENT_NODE) continue;
                    std::string pns = p->ns && p->ns->href ? reinterpret_cast<const char*>(p->ns->href) : "";
                    r.Fields.push_back(std::string(reinterpret_cast<const char*>(p->name)) + "@" + pns);
                    std::string f = Fields(p);
                    if (!f.empty()) r.Fields.push_back(f);
                }
                break;
            }
        }
        xmlFreeDoc(doc);
        return r;
    }

    void Handle(const httplib::Request& req, httplib::Response& res) {
        QczRequest r = Parse(req);
        Mode mode;
        std::string inner;
        {
            // The scope ends before the answer is written: the Hang case locks this same
            // non-recursive mutex again and would deadlock otherwise. Requests are recorded
            // whatever the mode, so those that end in a failure are counted too.
            std::lock_guard<std::mutex> g(fLock);
            fRequests.push_back(r);
            mode = fMode;
            auto it = fAnswers.find(r.Operation);
            inner = it == fAnswers.end() ? Ok() : it->second;
        }
        const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
                                 "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
        const std::string tail = "</s:Body></s:Envelope>";
        switch (mode) {
        case Mode::Fault:
            res.status = 500;
            res.set_content(head + "<s:Fault><faultcode>s:Client</faultcode><faultstring>no such drawing</faultstring>"
                                   "</s:Fault>" + tail,
                            "text/xml; charset=utf-8");
            return;
        case Mode::Garbage: res.set_content("this is <not> xml", "text/xml"); return;
        case Mode::Truncated:
            // Announces 100000 bytes but delivers 1000: the second call comes with offset 1000 and
            // returns false, which leaves the body incomplete.
            res.set_content_provider(100000, "text/xml", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;  // cut off after the first piece
                const std::string piece(1000, ' ');
                sink.write(piece.data(), piece.size());
                return true;
            });
            return;
        case Mode::Oversized: res.set_content(head + std::string(200000, ' ') + tail, "text/xml"); return;
        case Mode::Hang: {
            std::unique_lock<std::mutex> g(fLock);
            // Waiting gives the mutex up, so the test can still call Count() or Release(). The
            // predicate covers early wake-ups and a release that came first.
            fCv.wait(g, [&] { return fReleased; });
            return;
        }
        case Mode::Normal: break;
        }
        // The element names are built from the request: GetZipSize is answered with
        // GetZipSizeResponse around GetZipSizeResult. The prefixes a and i are declared here for
        // use in stored answers.
        res.set_content(head + "<" + r.Operation + "Response xmlns=\"http://tempuri.org/\"><" + r.Operation +
                            "Result xmlns:a=\"http://schemas.datacontract.org/2004/07/Quorvane.QCZ.MC\" "
                            "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                            inner + "</" + r.Operation + "Result></" + r.Operation + "Response>" + tail,
                        "text/xml; charset=utf-8");
    }

    std::unique_ptr<httplib::Server> fOwned;
    httplib::Server* fServer;
    int fPort = 0;
    std::thread fThread;
    // Guards fReleased, fMode, fAnswers and fRequests, which the test and the server's threads
    // share.
    std::mutex fLock;
    std::condition_variable fCv;
    bool fReleased = false;
    Mode fMode = Mode::Normal;
    std::map<std::string, std::string> fAnswers;
    std::vector<QczRequest> fRequests;
};

}  // namespace quor::test
