/*
 * Connects the conversion progress of the master-data layer to a progress window. The provider
 * hands out one window object per request; the conversion sets its range, reports positions and
 * calls Show when it wants to be seen. The range and the last percentage are kept here to thin out
 * the position calls.
 */
#include "migration/ConvertStatusWindow.h"

#include "forms/WinStatus.h"
#include "platform/ui/Forms.h"
#include "platform/ui/UiThread.h"

namespace quor {

namespace {

class TConvertStatusWindow : public IStammConvertStatus {
public:
    TConvertStatusWindow() : fStatus(ShowConvertStatus()) {
        // Hidden until the conversion asks for it: small files convert without a window.
        fStatus->SetIgnoreVisible(true);
    }
    void SetText2(const std::string& Text) override { fStatus->SetText2(Text); }
    void SetRange(int32_t Min, int32_t Max) override {
        fMin = Min;
        fMax = Max;
        // No percentage from 0 to 100 equals -1, so the first position after a new range gets
        // through.
        fLastPercent = -1;
        fStatus->SetMin(Min);
        fStatus->SetMax(Max);
    }
    // Called for every record; the window hears of a position only when the percentage moves.
    void SetPosition(int32_t Position) override {
        // 64 bits, because the product with 100 would overflow 32 bits from about 21.5 million
        // records.
        const int64_t span = static_cast<int64_t>(fMax) - fMin;
        // With a range of 0 to 2000, positions 20 to 39 all give 1, so only 20 reaches the window.
        // An empty range gives 100 and lets a single call through.
        const int percent = span > 0 ? static_cast<int>((static_cast<int64_t>(Position) - fMin) * 100 / span) : 100;
        if (percent == fLastPercent) return;
        fLastPercent = percent;
        fStatus->SetPosition(Position);
    }
    void Show() override {
        // Undoes the constructor's setting, which has to go before the window is shown.
        fStatus->SetIgnoreVisible(false);
        fStatus->Show();
    }

private:
    std::unique_ptr<TWinStatus> fStatus;
    int32_t fMin = 0;
    int32_t fMax = 0;
    int fLastPercent = -1;
};

class TConvertStatusWindowProvider : public IStammConvertStatusProvider {
public:
    std::unique_ptr<IStammConvertStatus> CreateConvertStatus() override {
        // Callers must cope with null, which means converting without a window.
        if (!IsUiThread()) return nullptr;
        return std::make_unique<TConvertStatusWindow>();
    }
    void ProcessMessages() override {
        if (IsUiThread() && Application) Application->ProcessMessages();
    }
};

}  // namespace

std::shared_ptr<IStammConvertStatusProvider> CreateConvertStatusWindowProvider() {
    return std::make_shared<TConvertStatusWindowProvider>();
}

void InstallConvertStatusWindow() { SetStammConvertStatusProvider(CreateConvertStatusWindowProvider()); }

}  // namespace quor
