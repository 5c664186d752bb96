#pragma once
// The navigator bar: a strip of speed buttons beside a list view that runs its row actions, and
// the release of a preview job record.

#include <array>
#include <string>

#include "controls/QuorListSource.h"
#include "forms/winobj.Panels.h"

namespace quor {

class TQUORBaseListView;
class TQuorWinSpeedButton;

enum class TNavigatorPosition { npTop, npBottom, npLeft, npRight };
using enum TNavigatorPosition;

class TQuorListviewNavigator : public TQuorPanel {
public:
    explicit TQuorListviewNavigator(TComponent* AOwner);
    ~TQuorListviewNavigator() override;
    std::string ClassName() const override { return "TQuorListviewNavigator"; }

    TQUORBaseListView* Listview() const { return FListview; }
    // Set through the list view's Navigator property.
    void SetListview(TQUORBaseListView* Value);
    TNavigatorPosition Position() const { return FPosition; }
    void SetPosition(TNavigatorPosition Value);
    TQuorWinSpeedButton* Button(TBaseListviewActions Action) const { return FButtons[static_cast<size_t>(Action)]; }

    // Creates and frees buttons so that exactly the present actions have one.
    void RebuildButtons();
    void ArrangeButtons();
    void UpdateButtonStates();
    // Puts the bar beside its list view.
    void PlaceBar();

protected:
    void Resize() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void FreeButtons();
    std::array<TQuorWinSpeedButton*, 7> FButtons{};
    TQUORBaseListView* FListview = nullptr;
    TNavigatorPosition FPosition = npTop;
};

// Registers the glyph pictures of the navigator ("LVNAV_NEW" ...).
void RegisterListviewNavigatorGlyphs();

// The preview job of the drawing preview's thread; the fields the release touches.
struct TQUORPreviewThreadToDo {
    uint8_t todo = 0;
    TObject* Graphic = nullptr;
    TObject* Img = nullptr;
    std::string text;
    std::string Name;
    TObject* CadArr = nullptr;
    TObject* RC = nullptr;
    std::string Nummer;
    TObject* Stream = nullptr;
    int32_t height = 0;
    uint8_t Typ = 0;
};

// Frees what the job holds and clears those fields.
void ReleasePreviewJob(TQUORPreviewThreadToDo& Job);

}  // namespace quor
