// The drawing-archive web-service client against a local stand-in on 127.0.0.1: the fourteen
// operations with their request bodies, failing and hanging servers, HTTPS trust, the service
// container with its local overlay, and the missing configuration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "masterdata/QCZServiceStub.h"
#include "masterdata/QczServiceFixture.h"
#include "masterdata/QuorCadZip.Resource.QczService.h"
#include "masterdata/QuorCadZip.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::FakeQczService;

const std::string kDc = kQczDataNs;

// Points the service settings at the stand-in; restores them afterwards.
class QczServiceTest : public ::testing::Test {
protected:
    // The settings are shared by the whole program, so the old ones are kept before the new
    // address goes in. The server member is already listening here, so its port is known.
    void SetUp() override {
        saved = QczServiceSettings();
        TQczServiceSettings s;
        s.Address = server.Address();
        s.ConnectTimeoutMs = 2000;
        s.TotalTimeoutMs = 5000;
        SetQczServiceSettings(s);
        // The process id and test name keep runs side by side out of each other's folders; a
        // leftover under the same name is cleared first.
        dir = fs::temp_directory_path() / ("qczsvc_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Without this the next code to use the settings would inherit an address whose server is
        // gone.
        SetQczServiceSettings(saved);
        fs::remove_all(dir);
    }
    std::string Qcz() const { return (dir / "KFM114.QCZ").string(); }

    TQczServiceSettings saved;
    FakeQczService server;
    fs::path dir;
};

std::string Field(const test::QczRequest& r, std::size_t i) { return i < r.Fields.size() ? r.Fields[i] : "<none>"; }

TEST_F(QczServiceTest, FourteenOperationsSendTheirRequestsAndReadTheirAnswers) {
    server.Answer("GetZipSize", FakeQczService::Ok("<a:Size>123456</a:Size>"));
    server.Answer("GetDrawingRefCountForGuid", FakeQczService::Ok("<a:RefCount>3</a:RefCount>"));
    server.Answer("GetDrawingGuid", FakeQczService::Ok("<a:FileGuid>ABCDEF</a:FileGuid>"));
    server.Answer("GetDrawing", FakeQczService::Ok("<a:DrawingStream>aGVsbG8=</a:DrawingStream>"));
    // A nil stream must read as no value at all, which is checked with has_value() below.
    server.Answer("GetDrawingForGuid", FakeQczService::Ok("<a:DrawingStream i:nil=\"true\"/>"));
    server.Answer("GetEntryTimestamp", FakeQczService::Ok("<a:TimeStamp>1234567</a:TimeStamp>"));
    server.Answer("GetEntryList", FakeQczService::Ok("<a:ResultList><a:QCZZipEntryRequest><a:Mime>QTE=</a:Mime>"
                                                     "<a:GuidFileName>G1</a:GuidFileName><a:SubIndex>2</a:SubIndex>"
                                                     "</a:QCZZipEntryRequest></a:ResultList>"));
    server.Answer("DoesSupplierSupportQCZ", FakeQczService::Ok("<a:SupplierSupportsQcz>true</a:SupplierSupportsQcz>"));
    auto svc = GetIQCZService();

    // The ampersand has to be escaped by the client; otherwise the body does not parse and the
    // recorded Operation stays empty.
    svc->SetRepoBasePath(std::string("C:\\repo & more"));
    svc->SetRepoBasePath(std::nullopt);
    GetZipSizeRequest zs;
    zs.Filename = "F.QCZ";
    zs.Mime = "QUJD";
    zs.StammFileType = 3;
    EXPECT_EQ(svc->GetZipSize(zs).Size.value_or(0), 123456);
    AddDrawingRequest ad;
    ad.Filename = "F.QCZ";
    ad.GuidFileName = "G";
    ad.SystemMaterialGroup = 2.5;
    // The length is given because the data begins with a zero byte, which would end a plain C
    // string. The bytes 00 01 FF are expected as "AAH/" in the request.
    ad.Data = std::string("\x00\x01\xFF", 3);
    EXPECT_TRUE(svc->AddDrawing(ad).Success.value_or(false));
    AddDrawingRefRequest ar;
    ar.Mime = "QQ==";
    svc->AddDrawingRef(ar);
    RemoveDrawingRequest rd;
    rd.SubIndex = -1;
    svc->RemoveDrawing(rd);
    GetDrawingRequest gd;
    gd.GuidFileName = "G";
    gd.SubIndex = 0;
    gd.SystemEnEvGroup = -3;
    EXPECT_EQ(svc->GetDrawing(gd).DrawingStream.value_or(""), "hello");
    EXPECT_EQ(svc->GetDrawingGuid({}).FileGuid.value_or(""), "ABCDEF");
    EXPECT_EQ(svc->GetDrawingRefCountForGuid({}).RefCount.value_or(0), 3);
    EXPECT_FALSE(svc->GetDrawingForGuid({}).DrawingStream.has_value());
    EXPECT_EQ(svc->GetEntryTimestamp({}).TimeStamp.value_or(0), 1234567);
    auto list = svc->GetEntryList({}).ResultList.value_or(std::vector<QCZZipEntryRequest>{});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GuidFileName.value_or(""), "G1");
    EXPECT_EQ(list[0].SubIndex.value_or(0), 2);
    UpdateDrawingRequest ud;
    ud.newContents = "new";
    svc->UpdateDrawing(ud);
    EXPECT_TRUE(svc->DoesSupplierSupportQCZ({}).SupplierSupportsQcz.value_or(false));
    UpdateSRDrawingArchiveRequest us;
    us.Version = QCZVersion{1, 2};
    us.SupplierKey = "ABC";
    svc->UpdateSRDrawingArchive(us);

    auto req = server.Requests();
    const std::vector<std::string> ops = {"SetRepoBasePath",  "SetRepoBasePath",          "GetZipSize",
                                          "AddDrawing",       "AddDrawingRef",            "RemoveDrawing",
                                          "GetDrawing",       "GetDrawingGuid",           "GetDrawingRefCountForGuid",
                                          "GetDrawingForGuid", "GetEntryTimestamp",       "GetEntryList",
                                          "UpdateDrawing",    "DoesSupplierSupportQCZ",   "UpdateSRDrawingArchive"};
    ASSERT_EQ(req.size(), ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(req[i].Operation, ops[i]);
        EXPECT_EQ(req[i].Action, "http://tempuri.org/IQCZService/" + ops[i]);
        EXPECT_EQ(Field(req[i], 0), "ns=http://tempuri.org/");
    }
    EXPECT_EQ(Field(req[0], 1), "aPath@http://tempuri.org/");
    EXPECT_EQ(req[0].Fields.size(), 2u);  // a leaf: its text is checked below through the writer
    EXPECT_EQ(Field(req[2], 1), "request@" + kDc);
    EXPECT_EQ(Field(req[2], 2), "Filename=F.QCZ;Mime=QUJD;StammFileType=3");
    EXPECT_EQ(Field(req[3], 2), "Filename=F.QCZ;GuidFileName=G;SystemMaterialGroup=2.5;Data=AAH/");
    EXPECT_EQ(Field(req[4], 2), "Mime=QQ==");
    // SubIndex was set to 0 and is written: a zero is a value, not the same as unset.
    EXPECT_EQ(Field(req[6], 2), "GuidFileName=G;SubIndex=0;SystemEnEvGroup=-3");
    EXPECT_EQ(Field(req[7], 1), "request@" + kDc);
    EXPECT_EQ(req[7].Fields.size(), 2u);  // nothing set, nothing written
    // The contents travel in base64, "new" giving "bmV3".
    EXPECT_EQ(Field(req[12], 2), "newContents=bmV3");
    EXPECT_EQ(Field(req[14], 2), "Version{Major=1;Minor=2};SupplierKey=ABC");
}

// Goes from the service's own refusal to the transport and expects an exception to fit:
// EQczServiceError for an answer without success, SoapFault for a fault, SoapError for unreadable
// content, HttpError for a cut-off or too long body. Modes and answers stay set on the server, so
// the order of the steps matters.
TEST_F(QczServiceTest, FailingServersRaiseTheirErrors) {
    TQuorCadZipQCZServiceResource r(3, Qcz(), nullptr);
    server.Answer("GetZipSize", FakeQczService::Failed("disk gone"));
    // Caught by hand instead of with EXPECT_THROW so that the whole text is compared, the
    // service's "disk gone" after the client's own prefix.
    try {
        r.GetFileSize("ABC");
        FAIL() << "no error";
    } catch (const EQczServiceError& e) {
        EXPECT_STREQ(e.what(), "Error while getting entry size: disk gone");
    }
    struct Case {
        FakeQczService::Mode mode;
        std::function<void()> expect;
    } cases[] = {
        {FakeQczService::Mode::Fault, [&] { EXPECT_THROW(r.GetTimeStamp("ABC", "G"), net::SoapFault); }},
        {FakeQczService::Mode::Garbage, [&] { EXPECT_THROW(r.GetTimeStamp("ABC", "G"), net::SoapError); }},
        {FakeQczService::Mode::Truncated, [&] { EXPECT_THROW(r.GetTimeStamp("ABC", "G"), net::HttpError); }},
    };
    for (auto& c : cases) {
        server.SetMode(c.mode);
        c.expect();
    }
    // An unreadable number or flag in a well-formed answer is the promised SOAP error.
    server.SetMode(FakeQczService::Mode::Normal);
    // "2e" begins like a number but must not be taken as 2.
    server.Answer("GetEntryTimestamp", FakeQczService::Ok("<a:TimeStamp>2e</a:TimeStamp>"));
    EXPECT_THROW(r.GetTimeStamp("ABC", "G"), net::SoapError);
    server.Answer("DoesSupplierSupportQCZ", FakeQczService::Ok("<a:SupplierSupportsQcz>maybe</a:SupplierSupportsQcz>"));
    EXPECT_THROW(r.DoesSupplierSupportQcz("ABC"), net::SoapError);
    server.SetMode(FakeQczService::Mode::Oversized);
    auto s = QczServiceSettings();
    // Far below the 200000 spaces of the Oversized answer, so the limit is what ends the read.
    s.MaxAnswerBytes = 10000;
    SetQczServiceSettings(s);
    TQuorCadZipQCZServiceResource small(3, Qcz(), nullptr);
    EXPECT_THROW(small.GetTimeStamp("ABC", "G"), net::HttpError);
}

TEST_F(QczServiceTest, AHangingServiceIsGivenUpOnTime) {
    auto s = QczServiceSettings();
    s.TotalTimeoutMs = 300;
    SetQczServiceSettings(s);
    server.SetMode(FakeQczService::Mode::Hang);
    TQuorCadZipQCZServiceResource r(3, Qcz(), nullptr);
    EXPECT_THROW(r.DoesSupplierSupportQcz("ABC"), net::HttpTimeout);
    // Lets the waiting handler finish; the fixture's destructor would do it too, before stopping
    // the server.
    server.Release();
}

TEST_F(QczServiceTest, NotConfiguredCallsNothing) {
    // Overwrites the address from SetUp with default settings, which count as not configured.
    SetQczServiceSettings({});
    EXPECT_THROW(TQuorCadZipQCZServiceResource(3, Qcz(), nullptr), EQczServiceNotConfigured);
    try {
        GetIQCZService();
    } catch (const EQczServiceNotConfigured& e) {
        EXPECT_NE(std::string(e.what()).find("not configured"), std::string::npos);
    }
    EXPECT_EQ(server.Count(), 0u);
}

// The service lists LOC and SVC, the test adds its own LOC, and the merged list must show the
// local one in place of the service's. The request counts show which answers were remembered.
TEST_F(QczServiceTest, ContainerOverlaysTheServiceLocally) {
    server.Answer("DoesSupplierSupportQCZ", FakeQczService::Ok("<a:SupplierSupportsQcz>true</a:SupplierSupportsQcz>"));
    // The Mime values are base64 of the drawing numbers: "TE9D" is LOC and "U1ZD" is SVC.
    server.Answer("GetEntryList",
                  FakeQczService::Ok("<a:ResultList><a:QCZZipEntryRequest><a:Mime>TE9D</a:Mime><a:GuidFileName>SG"
                                     "</a:GuidFileName><a:SubIndex>-1</a:SubIndex></a:QCZZipEntryRequest>"
                                     "<a:QCZZipEntryRequest><a:Mime>U1ZD</a:Mime><a:GuidFileName>SV</a:GuidFileName>"
                                     "<a:SubIndex>-1</a:SubIndex></a:QCZZipEntryRequest></a:ResultList>"));
    server.Answer("GetDrawing", FakeQczService::Ok("<a:DrawingStream></a:DrawingStream>"));
    TQuorCadZipQCZServiceResource r(3, Qcz(), nullptr);
    EXPECT_TRUE(r.DoesSupplierSupportQcz("ABC"));
    EXPECT_TRUE(r.DoesSupplierSupportQcz("ABC"));  // asked once
    os::TMemoryStream d;
    d.WriteBuffer("local", 5);
    r.AddEntry(std::make_unique<TIndexXmlDbEntry>("LOC", "LG", TIndexXmlDbEntry::GenerateMime("LOC")), &d);
    auto entries = r.GetEntries("ABC");
    ASSERT_EQ(entries.size(), 2u);  // the local LOC wins over the service's LOC
    // LG is the local entry's name; SG here would mean the service's LOC had won.
    EXPECT_EQ(entries[0]->guidFileName, "LG");
    EXPECT_EQ(entries[1]->nummer, "SVC");
    EXPECT_EQ(r.GetEntryStream("NOPE"), nullptr);  // an empty drawing: nil, and cached
    EXPECT_EQ(r.GetEntryStream("NOPE"), nullptr);
    auto req = server.Requests();
    // Two reads of NOPE but one request, so the empty result was remembered as well.
    EXPECT_EQ(std::count_if(req.begin(), req.end(), [](auto& q) { return q.Operation == "GetDrawing"; }), 1);
    EXPECT_EQ(std::count_if(req.begin(), req.end(), [](auto& q) { return q.Operation == "DoesSupplierSupportQCZ"; }), 1);
    auto local = r.GetEntryStream("LOC");
    ASSERT_NE(local, nullptr);
    // The five bytes are those of "local" added above; the service would have answered GetDrawing
    // with an empty drawing.
    EXPECT_EQ(local->Size(), 5);
}

// An entry handed out by GetFileGuidEntry stays valid across later lists, also when the service
// no longer reports it (a freed entry shows under the address sanitizer).
TEST_F(QczServiceTest, HeldEntriesOutliveTheNextList) {
    const std::string one = "<a:QCZZipEntryRequest><a:Mime>U1ZD</a:Mime><a:GuidFileName>SV</a:GuidFileName>"
                            "<a:SubIndex>-1</a:SubIndex></a:QCZZipEntryRequest>";
    server.Answer("GetEntryList", FakeQczService::Ok("<a:ResultList>" + one + "</a:ResultList>"));
    tQuorCadZipFile facade(3, std::make_unique<TQuorCadZipQCZServiceResource>(3, Qcz(), nullptr));
    // A borrowed pointer: the test does not free it, and reads it again after two further lists.
    TIndexXmlDbEntry* held = facade.GetFileGuidEntry("ABC", "SV");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(facade.GetEntries("ABC").front(), held);  // the same drawing: the same entry, refreshed
    // From now on the service no longer reports SV, so the next list is empty while held still
    // points at its entry.
    server.Answer("GetEntryList", FakeQczService::Ok("<a:ResultList></a:ResultList>"));
    EXPECT_TRUE(facade.GetEntries("ABC").empty());
    EXPECT_EQ(held->nummer, "SVC");
    EXPECT_EQ(held->guidFileName, "SV");
}

// For this file type the size, supplier, stream and list questions must be answered with 0, false,
// null and empty without a request; just the reference count goes to the service.
TEST_F(QczServiceTest, DoorInfillAsksOnlyForReferenceCounts) {
    server.Answer("GetDrawingRefCountForGuid", FakeQczService::Ok("<a:RefCount>4</a:RefCount>"));
    TQuorCadZipQCZServiceResource r(sft_Tuerfuell, Qcz(), nullptr);
    EXPECT_EQ(r.GetFileSize("ABC"), 0);
    EXPECT_FALSE(r.DoesSupplierSupportQcz("ABC"));
    EXPECT_EQ(r.GetEntryStream("X"), nullptr);
    EXPECT_TRUE(r.GetEntries("ABC").empty());
    EXPECT_EQ(r.GetDrawingRefCount("ABC", "G"), 4);
    auto req = server.Requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].Operation, "GetDrawingRefCountForGuid");
}

TEST_F(QczServiceTest, UnattendedFacadeUsesTheService) {
    server.Answer("DoesSupplierSupportQCZ", FakeQczService::Ok("<a:SupplierSupportsQcz>false</a:SupplierSupportsQcz>"));
    // A program-wide switch, set before the handler is made and set back below so that it does not
    // carry over into later tests.
    SetUnattendedRun(true);
    TQCZFileHandler h(3);
    // The test creates neither A.DAT nor a container in this folder, so the positive answer below
    // does not rest on a file of its making.
    h.SetQCZName((dir / "A.DAT").string());
    EXPECT_TRUE(h.GetQczExists());  // the service counts as a container
    EXPECT_FALSE(h.DoesSupplierSupportQcz("ABC"));
    SetUnattendedRun(false);
    EXPECT_EQ(server.Count(), 1u);
}

// HTTPS: the server's certificate must be trusted; a configured authority makes it so.
TEST_F(QczServiceTest, HttpsVerifiesTheServerCertificate) {
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    // Makes a self-signed certificate with the openssl command, which must be installed. The
    // client connects to an IP address, so that address is put in as a subjectAltName for the
    // certificate to match.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                            "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    // tls is only borrowed and is declared first, so it is destroyed after secure has stopped it.
    FakeQczService secure(&tls);
    secure.Answer("GetZipSize", FakeQczService::Ok("<a:Size>7</a:Size>"));
    TQczServiceSettings s;
    s.Address = secure.Address("https");
    s.TotalTimeoutMs = 5000;
    SetQczServiceSettings(s);
    EXPECT_THROW(GetIQCZService()->GetZipSize({}), net::HttpError);  // untrusted: refused
    // Being self-signed, the certificate is its own authority, so the same file serves as the
    // trusted one.
    s.CaFile = cert;
    SetQczServiceSettings(s);
    // The service is asked for anew after the settings changed, so this call does not depend on an
    // object made under the old ones.
    EXPECT_EQ(GetIQCZService()->GetZipSize({}).Size.value_or(0), 7);
    EXPECT_EQ(secure.Count(), 1u);  // the refused call never reached the service
}

}  // namespace
}  // namespace quor
