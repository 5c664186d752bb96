#pragma once
// Client side of the drawing-archive web service: its message types, the interface of its
// fourteen operations, the settings that say where it is and how long a call may take, and the
// proxy that speaks SOAP 1.1 to it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "platform/net/Soap.h"

namespace quor {

inline constexpr const char* kQczServiceNs = "http://tempuri.org/";
inline constexpr const char* kQczDataNs = "http://schemas.datacontract.org/2004/07/Quorvane.QCZ.MC";
inline constexpr const char* kQczServicePath = "/Quorvane.QCZ.IISHost/QCZService.svc";

// Where the service is and how calls behave. The address has no default: with none, every attempt
// to use the service raises EQczServiceNotConfigured before anything is sent. Initially read from
// QUOR_QCZ_SERVICE_ADDRESS (and QUOR_QCZ_SERVICE_CA_FILE) when set.
struct TQczServiceSettings {
    std::string Address;  // scheme and host ("https://host[:port]"); the service path is appended
    long ConnectTimeoutMs = 10000;
    long TotalTimeoutMs = 60000;
    std::string CaFile;  // trust these authorities instead of the system's store
    int64_t MaxAnswerBytes = int64_t(256) << 20;
};
TQczServiceSettings QczServiceSettings();
void SetQczServiceSettings(const TQczServiceSettings& Settings);

class EQczServiceNotConfigured : public Exception {
public:
    using Exception::Exception;
};
// An answer whose Success is false.
class EQczServiceError : public Exception {
public:
    using Exception::Exception;
};

struct QCZVersion {
    std::optional<int32_t> Major, Minor;
};
struct QCZVersionRequest {
    std::optional<QCZVersion> Version;
};
struct QCZZipRequest : QCZVersionRequest {
    std::optional<std::string> Filename, Mime;
    std::optional<int32_t> StammFileType;
};
struct QCZZipEntryRequest : QCZZipRequest {
    std::optional<std::string> GuidFileName;
    std::optional<int32_t> SubIndex, SystemEnEvGroup, SystemFasTVerbArt, SystemFasTVerbNr, SystemGllVar;
    std::optional<double> SystemMaterialGroup;
    std::optional<int32_t> SystemSubSystem, SystemVariableIndex, SystemVariableValueIndex;
};
struct DoesSupplierSupportQCZRequest : QCZZipRequest {};
struct GetZipSizeRequest : QCZZipRequest {};
struct GetEntryTimestampRequest : QCZZipRequest {};
struct GetEntryListRequest : QCZZipRequest {};
struct GetDrawingRequest : QCZZipEntryRequest {};
struct GetDrawingGuidRequest : QCZZipEntryRequest {};
struct GetDrawingForGuidRequest : QCZZipEntryRequest {};
struct GetDrawingRefCountRequest : QCZZipEntryRequest {};
struct RemoveDrawingRequest : QCZZipEntryRequest {};
struct UpdateDrawingRequest : QCZZipEntryRequest {
    std::optional<std::string> newContents;  // bytes
};
struct AddDrawingRefRequest {
    std::optional<std::string> Filename, GuidFileName, Mime;
    std::optional<int32_t> SubIndex, SystemEnEvGroup, SystemFasTVerbArt, SystemFasTVerbNr, SystemGllVar;
    std::optional<double> SystemMaterialGroup;
    std::optional<int32_t> SystemSubSystem, SystemVariableIndex, SystemVariableValueIndex;
};
struct AddDrawingRequest : AddDrawingRefRequest {
    std::optional<std::string> Data;  // bytes
};
struct UpdateSRDrawingArchiveRequest : QCZVersionRequest {
    std::optional<std::string> SupplierKey, SupplierSourceStammdir;
};

struct QCZResponse {
    std::optional<std::string> ErrorMessage;
    std::optional<bool> Success;
    std::optional<QCZVersion> Version;
};
struct DoesSupplierSupportQCZResponse : QCZResponse {
    std::optional<bool> SupplierSupportsQcz;
};
struct GetZipSizeResponse : QCZResponse {
    std::optional<int64_t> Size;
};
struct GetDrawingRefCountResponse : QCZResponse {
    std::optional<int32_t> RefCount;
};
struct GetDrawingGuidResponse : QCZResponse {
    std::optional<std::string> FileGuid;
};
struct GetDrawingResponse : QCZResponse {
    std::optional<std::string> DrawingStream;  // bytes
};
struct GetDrawingForGuidResponse : GetDrawingResponse {};
struct GetEntryTimestampResponse : QCZResponse {
    std::optional<int64_t> TimeStamp;
};
struct GetEntryListResponse : QCZResponse {
    std::optional<std::vector<QCZZipEntryRequest>> ResultList;
};
struct RemoveDrawingResponse : QCZResponse {};
struct UpdateDrawingResponse : QCZResponse {};
struct AddDrawingRefResponse : QCZResponse {};
struct AddDrawingResponse : QCZResponse {};
struct UpdateSRDrawingArchiveResponse : QCZResponse {};

// The fourteen operations. Transport failures raise net::HttpError (net::HttpTimeout for a
// time-out), faults net::SoapFault, unreadable answers net::SoapError.
class IQCZService {
public:
    virtual ~IQCZService() = default;
    virtual void SetRepoBasePath(const std::optional<std::string>& aPath) = 0;
    virtual GetZipSizeResponse GetZipSize(const GetZipSizeRequest& request) = 0;
    virtual AddDrawingResponse AddDrawing(const AddDrawingRequest& request) = 0;
    virtual AddDrawingRefResponse AddDrawingRef(const AddDrawingRefRequest& request) = 0;
    virtual RemoveDrawingResponse RemoveDrawing(const RemoveDrawingRequest& request) = 0;
    virtual GetDrawingResponse GetDrawing(const GetDrawingRequest& request) = 0;
    virtual GetDrawingGuidResponse GetDrawingGuid(const GetDrawingGuidRequest& request) = 0;
    virtual GetDrawingRefCountResponse GetDrawingRefCountForGuid(const GetDrawingRefCountRequest& request) = 0;
    virtual GetDrawingForGuidResponse GetDrawingForGuid(const GetDrawingForGuidRequest& request) = 0;
    virtual GetEntryTimestampResponse GetEntryTimestamp(const GetEntryTimestampRequest& request) = 0;
    virtual GetEntryListResponse GetEntryList(const GetEntryListRequest& request) = 0;
    virtual UpdateDrawingResponse UpdateDrawing(const UpdateDrawingRequest& request) = 0;
    virtual DoesSupplierSupportQCZResponse DoesSupplierSupportQCZ(const DoesSupplierSupportQCZRequest& request) = 0;
    virtual UpdateSRDrawingArchiveResponse UpdateSRDrawingArchive(const UpdateSRDrawingArchiveRequest& request) = 0;
};

// The proxy for the service. With an empty address the configured one is taken (the service
// description's address with UseWsdl, else the endpoint); raises EQczServiceNotConfigured when
// there is none.
std::unique_ptr<IQCZService> GetIQCZService(bool UseWsdl = false, const std::string& Addr = {});

}  // namespace quor
