#pragma once
// The progress window of record-file conversions, seen from the master-data layer. The
// user-interface layer installs a provider at program start; without one, conversions run
// without a window.
#include <cstdint>
#include <memory>
#include <string>

namespace quor {

// One progress window for one conversion run; freeing it closes the window.
class IStammConvertStatus {
public:
    virtual ~IStammConvertStatus() = default;
    virtual void SetText2(const std::string& Text) = 0;
    virtual void SetRange(int32_t Min, int32_t Max) = 0;
    virtual void SetPosition(int32_t Position) = 0;
    // Conversions call it only for large targets; before that the window stays hidden.
    virtual void Show() = 0;
};

class IStammConvertStatusProvider {
public:
    virtual ~IStammConvertStatusProvider() = default;
    // A new window with the text "Konvertiere Datenbank..."; null when the calling thread cannot
    // show one.
    virtual std::unique_ptr<IStammConvertStatus> CreateConvertStatus() = 0;
    // Lets the user interface handle pending events after a conversion step.
    virtual void ProcessMessages() = 0;
};

// Installs (or with null removes) the process-wide provider.
void SetStammConvertStatusProvider(std::shared_ptr<IStammConvertStatusProvider> Provider);
std::shared_ptr<IStammConvertStatusProvider> GetStammConvertStatusProvider();

// A window from the installed provider, or null.
std::unique_ptr<IStammConvertStatus> CreateStammConvertStatus();
void StammConvertProcessMessages();

}  // namespace quor
