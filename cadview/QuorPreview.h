#pragma once
// The preview panel of list views, combo drop-downs and dialogs: a drawing painted live into a
// scrollable paint box (with a text block and a table under it), a picture, a text, or the
// no-preview message. With UseThread the slow loading runs on the panel's worker
// (cadview/PreviewWorker). TQuorPreviewForm holds one panel in a borderless window that shows
// without taking the focus.
#include <QImage>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cad/CAD.Definitions.h"
#include "cadview/CAD.LayerCompositeAssignment.h"
#include "cadview/PreviewWorker.h"
#include "cadview/quorcad.h"
#include "controls/QuorListSource.h"
#include "controls/QuorListView.h"
#include "controls/wingroupcombo.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ImageCtrl.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace quor {

namespace os {
class TStream;
}
class tCadArray;
class tReadCAD;
class TQuorWinScrollBox;
class TPreviewReaderJob;
// Where a worker job's drawing comes from.
enum class TPreviewReaderSource { Name, Nummer, Stream, Array };
class TQuorWinLabel;

// What the list views ask of a preview.
class IQuorPreview {
public:
    virtual ~IQuorPreview() = default;
    virtual void SetCadArrayExt(tCadArray* p) = 0;
    virtual void SetNoPreview() = 0;
    virtual void SetFilename(const std::string& aFilename) = 0;
    virtual void SetCad(const std::string& aName, int32_t aLayer) = 0;
};

using TCadTableRows = std::vector<std::vector<std::string>>;  // rows of cells

// Registers with a list view as its preview (IListViewPreview): rows draw themselves into it.
class TQUORPreview : public TCustomPanel, public IQuorPreview, public IListViewPreview {
public:
    explicit TQUORPreview(TComponent* AOwner);
    ~TQUORPreview() override;
    std::string ClassName() const override { return "TQUORPreview"; }

    // ---- showing parts -------------------------------------------------------------------
    void CheckVisible(bool aCad, bool aImage, bool aMemo, bool aLbl, bool aOgl, bool aWp);
    void BeginUpdate() { FInUpdate = true; }
    void EndUpdate() { FInUpdate = false; }

    // ---- empty and text ------------------------------------------------------------------
    void SetNoPreview() override;
    void clear() { SetNoPreview(); }
    // IListViewPreview.
    bool GetUseThread() const override { return FUseThread; }
    bool HasCadTable() const override { return fCadTable && !fCadTable->empty(); }
    // A row's text with its table: the drawing part (table) and the memo.
    void CheckVisible() override { CheckVisible(true, false, true, false, false, false); }
    // A row's text lines go to the memo.
    void SetTextLines(const std::vector<std::string>& aLines) override { SetText(aLines); }
    void SetPreviewMsg(bool aValue);
    bool PreviewMsg() const { return FPreviewMsg; }
    void SetText(const std::string& aText, bool aHasImage);
    void SetText(const std::string& aText);
    void SetText(const std::vector<std::string>& aLines);

    // ---- pictures ------------------------------------------------------------------------
    // aIsJpeg: a picture that keeps its aspect ratio when the worker scales it.
    void SetGraphic(const TGraphic& aGraphic, bool aIsJpeg = false);
    void SetFilename(const std::string& aFilename) override;
    // The stream stays the caller's.
    void SetStream(os::TStream* aStream, TQuorPreviewStreamTyp aTyp);
    // "zip;entry" or a plain file.
    void LoadFromFileOrZip(const std::string& aFilePath) override;
    void SetPicture(const TBitmap& aPicture) override { SetGraphic(aPicture); }
    void DrawTo(TCanvas& aCanvas, const TRect& aRect, TColor aBackCol);

    // ---- drawings ------------------------------------------------------------------------
    // The image becomes the panel's (or the worker's).
    void SetCad(std::unique_ptr<TQuorIMG> aImg, int32_t aLayer, bool aShowColors);
    TQuorIMG* SetCadName(const std::string& aName, int32_t aLayer);
    void SetCad(const std::string& aName, int32_t aLayer) override { SetCadName(aName, aLayer); }
    void SetCadAndTextlines(const std::string& aName, const std::string& aText, int32_t aLayer) override;
    // The stream stays the caller's.
    TQuorIMG* LoadFromCadStream(os::TStream& aStream, const std::string& aAdditionalText, int32_t aLayer);
    // The array stays the caller's.
    void SetCad(tCadArray* aCadArr, bool aColoured, const std::string& aText);
    TQuorIMG* SetStdCad(tCadArray* aCadArr);
    TQuorIMG* SetLayerCad(tCadArray* aCadArr, const sob& aLayers, bool aShowColors, TColor aBackColor);
    TQuorIMG* SetEECad(tCadArray* aCadArr, bool aShowColors, const std::string& aText);
    void SetCadArrayExt(tCadArray* p) override { SetEECad(p, true, ""); }
    void SetCadNummer(const std::string& aNummer, const std::string& aText) override;
    void LoadByProfileNumberDistilled(const std::string& aProfileNumber, TVerbundKennzeichnung aElevationComposite,
                                      TVerbundKennzeichnung aProfileComposite, TSimplificationLevel aLevel);
    void resized();

    // ---- properties ----------------------------------------------------------------------
    void SetUseThread(bool aValue);
    bool UseThread() const { return FUseThread; }
    TPreviewWorker* Worker() const { return FThread.get(); }
    void SetProportional(bool aValue) { FProportional = aValue; }
    bool Proportional() const { return FProportional; }
    void SetStretch(bool aValue) { FStretch = aValue; }
    void SetUseResamplingForBitmapScaling(bool aValue) { fUseResamplingForBitmapScaling = aValue; }
    void SetBackColFromGraph(bool aValue) { FBackColFromGraph = aValue; }
    void SetShowAllEnts(bool aValue) override { FShowAllEnts = aValue; }
    void SetShowAnonymousBlocks(bool aValue) { FShowAnonymousBlocks = aValue; }
    void SetDontBanEntLayer(bool aValue);
    void SetPreviewColor(TColor aColor);
    TColor PreviewColor() const { return FColor; }
    void SetCadTable(std::shared_ptr<TCadTableRows> aTable) override;
    void SetCadTableOffset(int32_t aValue) { fCadTableYOffset = aValue; }
    int32_t CadTableHeight() const { return fCadTableHeight; }
    int32_t CadTableWidth() const { return fCadTableWidth; }
    std::vector<std::string>& TextLines() { return FTextlines; }
    // The text block painted under the drawing.
    void SetTextBlock(const std::vector<std::string>& aLines);
    bool Empty() const override { return FEmpty; }
    TQuorIMG* QuorImg() const { return FQuorImg.get(); }
    const TBitmap* Graph() const { return FGraph.get(); }
    TMemo& Memo() { return *FMemo; }
    TImage& GetImage();
    TPaintBox& Cad() { return *FCad; }
    TQuorWinScrollBox& ScrollBox() { return *fCadScrollBox; }
    TQuorWinLabel& Label() { return *FLabel; }

    // ---- drawing part --------------------------------------------------------------------
    void PaintCad();
    void DrawCadTable(TRect& R, int& aTableTop);
    void LayoutCad();
    std::unique_ptr<TBitmap> ResampledCopy(const TGraphic& aGraphic) const;
    // Where PaintCad puts the picture copy (for the tests).
    TRect GraphBox() const;

protected:
    void Resize() override;

private:
    void FreeShown();
    void ShowEmpty();
    void PrepareImage(TQuorIMG& aImg, int32_t aLayer) const;
    void Queue(std::unique_ptr<TPreviewJob> aJob);
    // A worker job that reads a drawing, with the panel's drawing flags.
    std::unique_ptr<TPreviewReaderJob> MakeReaderJob(TQUORPreviewThreadToDoType aKind, TPreviewReaderSource aSource) const;
    void ShowWorkerResult(const TPreviewResult& aResult);
    QSize WorkerTarget(TQUORPreviewThreadToDoType aKind) const;
    bool InPreparedMemo(const std::string& aText, int32_t aHeight);

    TColor FColor = clWhite;
    bool FBackColFromGraph = false;
    bool FPreviewMsg = false;
    bool FShowAllEnts = false;
    std::vector<std::string> FTextlines;
    std::shared_ptr<TCadTableRows> fCadTable;
    TQuorWinScrollBox* fCadScrollBox = nullptr;
    std::unique_ptr<TQuorIMG> FQuorImg;
    TImage* FImage = nullptr;
    TPaintBox* FCad = nullptr;
    std::unique_ptr<TBitmap> FGraph;
    TMemo* FMemo = nullptr;
    TQuorWinLabel* FLabel = nullptr;
    bool FEmpty = true;
    // Results of the worker are delivered in this object's thread and dropped once it is gone.
    std::unique_ptr<QObject> fWorkerContext;
    std::unique_ptr<TPreviewWorker> FThread;
    bool FProportional = true;
    bool FUseThread = false;
    bool FStretch = true;
    bool FInUpdate = false;
    bool FShowAnonymousBlocks = false;
    bool fDontBanEntLayer = false;
    bool fUseResamplingForBitmapScaling = false;
    int32_t fCadTableYOffset = 0;
    int32_t fCadTableHeight = 0;
    int32_t fCadTableWidth = 0;
};

// A borderless window with one preview panel, shown without taking the focus.
class TQuorPreviewForm : public TForm {
public:
    TQuorPreviewForm(TComponent* AOwner, TForm* AForm);
    std::string ClassName() const override { return "TQuorPreviewForm"; }
    TQUORPreview& Preview() { return *FPreview; }
    void ShowNoActivate();

protected:
    void Resize() override;
    void PaintWindow(TCanvas& aCanvas) override;

private:
    TQUORPreview* FPreview = nullptr;
};

// The preview window of the grouped combos: a preview form whose panel shows the combo's picture.
std::unique_ptr<IGroupComboPreviewWindow> CreateComboPreviewWindow();

}  // namespace quor
