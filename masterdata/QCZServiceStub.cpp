/*
 * Calls the drawing-archive web service over SOAP, turning request structures into XML elements
 * and answers back into response structures. GetIQCZService takes a copy of the process-wide
 * settings, works out the endpoint and returns a proxy. Each proxy method with a request structure
 * goes through Invoke, which picks the matching Write and Read overloads by type. Optional members
 * carry the difference between absent and present through both directions: an unset one is not
 * written, and a missing or nil element stays unset. The settings are shared by all threads behind
 * one mutex, while a proxy keeps the values it was built with.
 */
#include "masterdata/QCZServiceStub.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <limits>
#include <mutex>
#include <type_traits>

#include "base/CLocale.h"
#include "base/TextRoutines.h"

namespace quor {

namespace {

// Guards the object that Settings() returns; hold it for as long as that reference is in use.
std::mutex gSettingsLock;

// Environment variables that are not set leave the defaults of TQczServiceSettings in place.
TQczServiceSettings InitialSettings() {
    TQczServiceSettings s;
    if (const char* a = std::getenv("QUOR_QCZ_SERVICE_ADDRESS")) s.Address = a;
    if (const char* c = std::getenv("QUOR_QCZ_SERVICE_CA_FILE")) s.CaFile = c;
    return s;
}

// The environment is read once, on the first call; later changes to the variables have no effect.
TQczServiceSettings& Settings() {
    static TQczServiceSettings s = InitialSettings();
    return s;
}

using net::XmlElement;

// ---- writing -------------------------------------------------------------------------------

void Put(XmlElement& e, const char* name, const std::optional<std::string>& v) {
    // An empty string that is set still writes an element, so the receiver can tell it from an
    // unset one.
    if (v) e.AddText(kQczDataNs, name, *v);
}
void PutBytes(XmlElement& e, const char* name, const std::optional<std::string>& v) {
    if (!v) return;
    std::string b64 = EncodeBase64(*v);
    // Line breaks in the encoded text are dropped, so the element holds one unbroken run of
    // base64.
    std::string clean;
    clean.reserve(b64.size());
    for (char c : b64)
        if (c != '\r' && c != '\n') clean += c;
    e.AddText(kQczDataNs, name, clean);
}
void Put(XmlElement& e, const char* name, const std::optional<int32_t>& v) {
    if (v) e.AddText(kQczDataNs, name, std::to_string(*v));
}
void Put(XmlElement& e, const char* name, const std::optional<double>& v) {
    if (!v) return;
    char buf[40];
    // Seventeen significant digits are enough to read back the same double, and to_chars writes a
    // point whatever the locale. 0.1 goes out as 0.10000000000000001. The longest such text has 24
    // characters, so the buffer can't run short.
    const auto r = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::general, 17);
    e.AddText(kQczDataNs, name, std::string(buf, r.ptr));
}

// Elements appear in the message in the order of these calls, with inherited members ahead of a
// type's own. Keep that in mind when adding a member, since an XML schema sequence fixes the
// order.
void Write(XmlElement& e, const QCZVersionRequest& r) {
    if (!r.Version) return;
    XmlElement& v = e.Add(kQczDataNs, "Version");
    Put(v, "Major", r.Version->Major);
    Put(v, "Minor", r.Version->Minor);
}
void Write(XmlElement& e, const QCZZipRequest& r) {
    // The cast selects the overload for the base type; without it this function would call itself
    // endlessly.
    Write(e, static_cast<const QCZVersionRequest&>(r));
    Put(e, "Filename", r.Filename);
    Put(e, "Mime", r.Mime);
    Put(e, "StammFileType", r.StammFileType);
}
void Write(XmlElement& e, const QCZZipEntryRequest& r) {
    Write(e, static_cast<const QCZZipRequest&>(r));
    Put(e, "GuidFileName", r.GuidFileName);
    Put(e, "SubIndex", r.SubIndex);
    Put(e, "SystemEnEvGroup", r.SystemEnEvGroup);
    Put(e, "SystemFasTVerbArt", r.SystemFasTVerbArt);
    Put(e, "SystemFasTVerbNr", r.SystemFasTVerbNr);
    Put(e, "SystemGllVar", r.SystemGllVar);
    Put(e, "SystemMaterialGroup", r.SystemMaterialGroup);
    Put(e, "SystemSubSystem", r.SystemSubSystem);
    Put(e, "SystemVariableIndex", r.SystemVariableIndex);
    Put(e, "SystemVariableValueIndex", r.SystemVariableValueIndex);
}
void Write(XmlElement& e, const UpdateDrawingRequest& r) {
    Write(e, static_cast<const QCZZipEntryRequest&>(r));
    PutBytes(e, "newContents", r.newContents);
}
// This request writes its complete member list itself and sends no Version element, unlike the zip
// entry request with its similar members.
void Write(XmlElement& e, const AddDrawingRefRequest& r) {
    Put(e, "Filename", r.Filename);
    Put(e, "GuidFileName", r.GuidFileName);
    Put(e, "Mime", r.Mime);
    Put(e, "SubIndex", r.SubIndex);
    Put(e, "SystemEnEvGroup", r.SystemEnEvGroup);
    Put(e, "SystemFasTVerbArt", r.SystemFasTVerbArt);
    Put(e, "SystemFasTVerbNr", r.SystemFasTVerbNr);
    Put(e, "SystemGllVar", r.SystemGllVar);
    Put(e, "SystemMaterialGroup", r.SystemMaterialGroup);
    Put(e, "SystemSubSystem", r.SystemSubSystem);
    Put(e, "SystemVariableIndex", r.SystemVariableIndex);
    Put(e, "SystemVariableValueIndex", r.SystemVariableValueIndex);
}
void Write(XmlElement& e, const AddDrawingRequest& r) {
    Write(e, static_cast<const AddDrawingRefRequest&>(r));
    PutBytes(e, "Data", r.Data);
}
void Write(XmlElement& e, const UpdateSRDrawingArchiveRequest& r) {
    Write(e, static_cast<const QCZVersionRequest&>(r));
    Put(e, "SupplierKey", r.SupplierKey);
    Put(e, "SupplierSourceStammdir", r.SupplierSourceStammdir);
}

// ---- reading -------------------------------------------------------------------------------

net::SoapError Unreadable(const std::string& name, const std::string& text) {
    // Only the first 40 characters of the value are quoted, which keeps a long text out of the
    // message. The error is returned, and the caller throws it.
    return net::SoapError("SOAP: unreadable value of " + name + ": \"" + text.substr(0, 40) + "\"");
}

// An empty element sets an empty string; a missing or nil one leaves the value as it was.
void Get(const XmlElement& e, const char* name, std::optional<std::string>& v) {
    if (const auto* c = e.Child(name)) {
        if (!c->Nil) v = c->Text;
    }
}
void GetBytes(const XmlElement& e, const char* name, std::optional<std::string>& v) {
    if (const auto* c = e.Child(name)) {
        if (!c->Nil) v = DecodeBase64(c->Text);
    }
}
// Accepts a number only when it makes up the text up to its end: "12a" and an empty element both
// throw, while a missing or nil element leaves the value unset. errno is cleared first because the
// conversions set it on failure but never reset it.
template <typename T>
void GetNumber(const XmlElement& e, const char* name, std::optional<T>& v) {
    const auto* c = e.Child(name);
    if (!c || c->Nil) return;
    const char* s = c->Text.c_str();
    char* end = nullptr;
    errno = 0;
    if constexpr (std::is_same_v<T, double>) {
        // The fixed numeric locale keeps "1.5" readable in a process whose own locale uses a
        // decimal comma.
        double d = strtod_l(s, &end, CNumericLocale());
        if (end == s || *end || errno) throw Unreadable(name, c->Text);
        v = d;
    } else {
        // Parsing goes through long long so that the range of T can be checked before narrowing.
        // For int32_t, 3000000000 parses without error but exceeds 2147483647 and throws.
        long long n = std::strtoll(s, &end, 10);
        if (end == s || *end || errno || n < static_cast<long long>(std::numeric_limits<T>::min()) ||
            n > static_cast<long long>(std::numeric_limits<T>::max()))
            throw Unreadable(name, c->Text);
        v = static_cast<T>(n);
    }
}
void GetBool(const XmlElement& e, const char* name, std::optional<bool>& v) {
    const auto* c = e.Child(name);
    if (!c || c->Nil) return;
    // These are the four spellings XML Schema allows for a boolean. The comparison respects case,
    // so "True" throws.
    if (c->Text == "true" || c->Text == "1") v = true;
    else if (c->Text == "false" || c->Text == "0") v = false;
    else throw Unreadable(name, c->Text);
}

void Read(const XmlElement& e, QCZVersion& v) {
    GetNumber(e, "Major", v.Major);
    GetNumber(e, "Minor", v.Minor);
}
void Read(const XmlElement& e, QCZZipEntryRequest& r) {
    // A Version element that is present creates the structure even when both of its numbers are
    // missing.
    if (const auto* v = e.Child("Version"); v && !v->Nil) Read(*v, r.Version.emplace());
    Get(e, "Filename", r.Filename);
    Get(e, "Mime", r.Mime);
    GetNumber(e, "StammFileType", r.StammFileType);
    Get(e, "GuidFileName", r.GuidFileName);
    GetNumber(e, "SubIndex", r.SubIndex);
    GetNumber(e, "SystemEnEvGroup", r.SystemEnEvGroup);
    GetNumber(e, "SystemFasTVerbArt", r.SystemFasTVerbArt);
    GetNumber(e, "SystemFasTVerbNr", r.SystemFasTVerbNr);
    GetNumber(e, "SystemGllVar", r.SystemGllVar);
    GetNumber(e, "SystemMaterialGroup", r.SystemMaterialGroup);
    GetNumber(e, "SystemSubSystem", r.SystemSubSystem);
    GetNumber(e, "SystemVariableIndex", r.SystemVariableIndex);
    GetNumber(e, "SystemVariableValueIndex", r.SystemVariableValueIndex);
}
// Success and ErrorMessage are passed on as data: a failure the service reports here raises no
// exception, so callers have to look at these members themselves.
void Read(const XmlElement& e, QCZResponse& r) {
    Get(e, "ErrorMessage", r.ErrorMessage);
    GetBool(e, "Success", r.Success);
    if (const auto* v = e.Child("Version"); v && !v->Nil) Read(*v, r.Version.emplace());
}
void Read(const XmlElement& e, DoesSupplierSupportQCZResponse& r) {
    Read(e, static_cast<QCZResponse&>(r));
    GetBool(e, "SupplierSupportsQcz", r.SupplierSupportsQcz);
}
void Read(const XmlElement& e, GetZipSizeResponse& r) {
    Read(e, static_cast<QCZResponse&>(r));
    GetNumber(e, "Size", r.Size);
}
void Read(const XmlElement& e, GetDrawingRefCountResponse& r) {
    Read(e, static_cast<QCZResponse&>(r));
    GetNumber(e, "RefCount", r.RefCount);
}
void Read(const XmlElement& e, GetDrawingGuidResponse& r) {
    Read(e, static_cast<QCZResponse&>(r));
    Get(e, "FileGuid", r.FileGuid);
}
void Read(const XmlElement& e, GetDrawingResponse& r) {
    Read(e, static_cast<QCZResponse&>(r));
    GetBytes(e, "DrawingStream", r.DrawingStream);
}
void Read(const XmlElement& e, GetEntryTimestampResponse& r) {
    Read(e, static_cast<QCZResponse&>(r));
    GetNumber(e, "TimeStamp", r.TimeStamp);
}
void Read(const XmlElement& e, GetEntryListResponse& r) {
    Read(e, static_cast<QCZResponse&>(r));
    const auto* list = e.Child("ResultList");
    if (!list || list->Nil) return;
    // Created before the loop, so a list element without entries gives an empty list, while a
    // missing or nil one leaves ResultList unset.
    auto& out = r.ResultList.emplace();
    for (const auto& c : list->Children) {
        // Children with other names are skipped rather than refused.
        if (c.Name != "QCZZipEntryRequest") continue;
        Read(c, out.emplace_back());
    }
}

// Holds one SOAP client, set up with the endpoint, timeouts, CA file and answer limit at
// construction. Settings changed later reach only proxies created after that.
class TQCZServiceProxy : public IQCZService {
public:
    TQCZServiceProxy(const std::string& endpoint, const TQczServiceSettings& s)
        : fSoap(endpoint, net::HttpOptions{s.ConnectTimeoutMs, s.TotalTimeoutMs, s.CaFile, s.MaxAnswerBytes}) {}

    // Doesn't use Invoke, because the path sits directly in the operation element without a
    // "request" wrapper. A missing path is sent as an explicit nil element, and the answer is not
    // looked at.
    void SetRepoBasePath(const std::optional<std::string>& aPath) override {
        XmlElement op(kQczServiceNs, "SetRepoBasePath");
        XmlElement& p = op.Add(kQczServiceNs, "aPath");
        if (aPath) p.Text = *aPath;
        else p.Nil = true;
        Call("SetRepoBasePath", op);
    }
    GetZipSizeResponse GetZipSize(const GetZipSizeRequest& r) override { return Invoke<GetZipSizeResponse>("GetZipSize", r); }
    AddDrawingResponse AddDrawing(const AddDrawingRequest& r) override { return Invoke<AddDrawingResponse>("AddDrawing", r); }
    AddDrawingRefResponse AddDrawingRef(const AddDrawingRefRequest& r) override {
        return Invoke<AddDrawingRefResponse>("AddDrawingRef", r);
    }
    RemoveDrawingResponse RemoveDrawing(const RemoveDrawingRequest& r) override {
        return Invoke<RemoveDrawingResponse>("RemoveDrawing", r);
    }
    GetDrawingResponse GetDrawing(const GetDrawingRequest& r) override { return Invoke<GetDrawingResponse>("GetDrawing", r); }
    GetDrawingGuidResponse GetDrawingGuid(const GetDrawingGuidRequest& r) override {
        return Invoke<GetDrawingGuidResponse>("GetDrawingGuid", r);
    }
    GetDrawingRefCountResponse GetDrawingRefCountForGuid(const GetDrawingRefCountRequest& r) override {
        return Invoke<GetDrawingRefCountResponse>("GetDrawingRefCountForGuid", r);
    }
    GetDrawingForGuidResponse GetDrawingForGuid(const GetDrawingForGuidRequest& r) override {
        return Invoke<GetDrawingForGuidResponse>("GetDrawingForGuid", r);
    }
    GetEntryTimestampResponse GetEntryTimestamp(const GetEntryTimestampRequest& r) override {
        return Invoke<GetEntryTimestampResponse>("GetEntryTimestamp", r);
    }
    GetEntryListResponse GetEntryList(const GetEntryListRequest& r) override {
        return Invoke<GetEntryListResponse>("GetEntryList", r);
    }
    UpdateDrawingResponse UpdateDrawing(const UpdateDrawingRequest& r) override {
        return Invoke<UpdateDrawingResponse>("UpdateDrawing", r);
    }
    DoesSupplierSupportQCZResponse DoesSupplierSupportQCZ(const DoesSupplierSupportQCZRequest& r) override {
        return Invoke<DoesSupplierSupportQCZResponse>("DoesSupplierSupportQCZ", r);
    }
    UpdateSRDrawingArchiveResponse UpdateSRDrawingArchive(const UpdateSRDrawingArchiveRequest& r) override {
        return Invoke<UpdateSRDrawingArchiveResponse>("UpdateSRDrawingArchive", r);
    }

private:
    XmlElement Call(const std::string& op, const XmlElement& body) {
        // The action is joined without a separator, so kQczServiceNs has to bring its own trailing
        // slash.
        return fSoap.Call(std::string(kQczServiceNs) + "IQCZService/" + op, body);
    }

    // For GetZipSize the body is a GetZipSize element holding "request", the answer must be named
    // GetZipSizeResponse, and the members are read from its child GetZipSizeResult. Any other
    // answer name throws.
    template <typename Resp, typename Req>
    Resp Invoke(const std::string& op, const Req& request) {
        XmlElement body(kQczServiceNs, op);
        Write(body.Add(kQczDataNs, "request"), request);
        XmlElement answer = Call(op, body);
        if (answer.Name != op + "Response") throw net::SoapError("SOAP: unexpected answer " + answer.Name + " to " + op);
        Resp resp;
        const XmlElement* result = answer.Child(op + "Result");
        // Without a result, or with a nil one, the caller gets a default-constructed response
        // instead of an error.
        if (result && !result->Nil) Read(*result, resp);
        return resp;
    }

    net::SoapClient fSoap;
};

}  // namespace

// Returns a copy made while the lock is held, so callers can go on using it without locking.
TQczServiceSettings QczServiceSettings() {
    std::lock_guard<std::mutex> g(gSettingsLock);
    return Settings();
}

// Replaces all settings at once, including those taken from the environment.
void SetQczServiceSettings(const TQczServiceSettings& S) {
    std::lock_guard<std::mutex> g(gSettingsLock);
    Settings() = S;
}

// A given Addr is used exactly as it stands, without kQczServicePath, but timeouts and CA file
// still come from the settings. The configured address matters only when Addr is empty; if both
// are empty, it throws.
std::unique_ptr<IQCZService> GetIQCZService(bool UseWsdl, const std::string& Addr) {
    TQczServiceSettings s = QczServiceSettings();
    std::string endpoint = Addr;
    if (endpoint.empty()) {
        if (s.Address.empty())
            throw EQczServiceNotConfigured("The drawing-archive web service is not configured");
        // Trailing slashes are removed first, so an address entered with or without them gives the
        // same endpoint.
        std::string base = s.Address;
        while (!base.empty() && base.back() == '/') base.pop_back();
        endpoint = base + kQczServicePath;
    }
    // The messages are compiled in: the service description is never fetched, so both forms
    // post to the endpoint.
    (void)UseWsdl;
    return std::make_unique<TQCZServiceProxy>(endpoint, s);
}

}  // namespace quor
