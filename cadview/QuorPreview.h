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
#include "controls/WinList.OGLStub.h"
#include "controls/wingroupcombo.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ImageCtrl.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "cadview/st_prn.types.h"

namespace quor {

namespace os {
class TStream;
}
class tCadArray;
class tReadCAD;
class TQuorWinScrollBox;
class TPreviewReaderJob;
// Where a worker job's drawing comes from.
enum class TPreviewReaderSource { Name, Nummer, Stream, Array, Reader };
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
using TMaterialColorMap = std::map<int32_t, TColor>;

// The text block under a drawing; every change repaints the panel.
class TPreviewTextLines {
public:
    const std::vector<std::string>& Lines() const { return fLines; }
    int Count() const { return static_cast<int>(fLines.size()); }
    const std::string& operator[](int i) const { return fLines.at(static_cast<std::size_t>(i)); }
    void Add(const std::string& aLine) {
        fLines.push_back(aLine);
        Changed();
    }
    void Assign(const std::vector<std::string>& aLines) {
        fLines = aLines;
        Changed();
    }
    void Delete(int i) {
        fLines.erase(fLines.begin() + i);
        Changed();
    }
    void Clear() { Assign({}); }
    std::function<void()> OnChange;

private:
    void Changed() {
        if (OnChange) OnChange();
    }
    std::vector<std::string> fLines;
};

class TQUORPreview;
// Fills the panel's automatic context menu.
using TQUORPreviewAutoPopupEvent = std::function<void(TObject* ASender, TPopupMenu* APopupmenu)>;

// The CAD export hook: called with the shown drawing by TQUORPreview::ExportCad; empty at start.
extern std::function<void(tCadArray& aDrawing)> CadExportHook;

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
    // The memo alone; the stream is not read.
    void SetRichText(os::TStream* aRtfStream);

    // ---- pictures ------------------------------------------------------------------------
    // aIsJpeg: a picture that keeps its aspect ratio when the worker scales it. A drawing image
    // goes to the image part (or the worker) as a picture of the panel's size.
    void SetGraphic(const TGraphic& aGraphic, bool aIsJpeg = false);
    void SetFilename(const std::string& aFilename) override;
    // The stream stays the caller's.
    void SetStream(os::TStream* aStream, TQuorPreviewStreamTyp aTyp);
    // "zip;entry" or a plain file.
    void LoadFromFileOrZip(const std::string& aFilePath) override;
    void SetPicture(const TBitmap& aPicture) override { SetGraphic(aPicture); }
    void DrawTo(TCanvas& aCanvas, const TRect& aRect, TColor aBackCol);
    // With an extension that names a picture format: what the panel shows, in that format.
    // Otherwise the picture copy (as a bitmap) or the drawing (a drawing stream with its head).
    void SaveToStream(os::TStream& aStream, const std::string& aFileExt);

    // ---- drawings ------------------------------------------------------------------------
    // The image becomes the panel's (or the worker's).
    void SetCad(std::unique_ptr<TQuorIMG> aImg, int32_t aLayer, bool aShowColors);
    TQuorIMG* SetCadName(const std::string& aName, int32_t aLayer);
    void SetCad(const std::string& aName, int32_t aLayer) override { SetCadName(aName, aLayer); }
    void SetCadAndTextlines(const std::string& aName, const std::string& aText, int32_t aLayer) override;
    // The drawing with aText in the memo under it (aHeight > 0: that high).
    void SetCadNameAndText(const std::string& aName, const std::string& aText, int32_t aHeight);
    // The stream stays the caller's.
    void LoadFromCadStreamWithText(os::TStream& aStream, const std::string& aText, int32_t aHeight);
    // The stream stays the caller's.
    TQuorIMG* LoadFromCadStream(os::TStream& aStream, const std::string& aAdditionalText, int32_t aLayer);
    // The array stays the caller's.
    void SetCad(tCadArray* aCadArr, bool aColoured, const std::string& aText);
    TQuorIMG* SetStdCad(tCadArray* aCadArr);
    TQuorIMG* SetLayerCad(tCadArray* aCadArr, const sob& aLayers, bool aShowColors, TColor aBackColor);
    TQuorIMG* SetEECad(tCadArray* aCadArr, bool aShowColors, const std::string& aText);
    TQuorIMG* SetEluCad(tCadArray* aCadArr, const tStPrnVor& aPrnVor, bool aFrame, TColor aBackCol);
    void SetCadArrayExt(tCadArray* p) override;
    // An opened drawing reader; it is handed over in both modes (the worker reads it in thread
    // mode, the panel at once otherwise) and released once read.
    void SetCad(std::unique_ptr<tReadCAD> aRc, bool aDrawPolys);
    void SetCadNummer(const std::string& aNummer, const std::string& aText) override;
    // The drawing of an article number.
    void SetCad(const std::string& aNummer) { SetCadNummer(aNummer, ""); }
    void LoadByProfileNumberDistilled(const std::string& aProfileNumber, TVerbundKennzeichnung aElevationComposite,
                                      TVerbundKennzeichnung aProfileComposite, TSimplificationLevel aLevel);
    void resized();
    // Calls CadExportHook with the shown drawing, when both are there.
    void ExportCad();
    void DoEnterProc(TObject* /*Sender*/) {}

    // ---- back end ------------------------------------------------------------------------
    std::shared_ptr<IOGLStub> OGL() const { return FOGLStub; }
    void initOGL();
    void RunCad();
    void RunOGLFullscreenClick(TObject* aSender);
    // Rulers on when the sender's Tag is 1.
    void ShowRulersClick(TObject* aSender);
    void RunCADAutocad(TObject* aSender);
    void RunCADMegacad(TObject* aSender);
    void RegisterObserver(std::shared_ptr<IQuorPreviewObserver> aObserver);
    void UnregisterAllObservers();
    bool BlocksAsHints() const;
    void SetBlocksAsHints(bool aValue);
    bool OGLPanel() const { return FOGLPanel; }
    void SetOGLPanel(bool aValue);
    const std::string& FullscreenCaption() const { return FFullscreenCaption; }
    void SetFullscreenCaption(const std::string& aValue) { FFullscreenCaption = aValue; }
    // The back end shows the drawing alone.
    void ShowOGLOnly() { CheckVisible(false, false, false, false, true, false); }

    // ---- context menu --------------------------------------------------------------------
    // Without a popup menu: the automatic menu is emptied, filled by OnAutoPopup and, when it has
    // items, popped up at MousePos (client coordinates); Handled then.
    void DoContextPopup(TPoint MousePos, bool& Handled);
    TPopupMenu* Popupmenu() const { return FPopupMenu; }
    // The menu of the panel, the memo, the paint box and the image part: a right click on any of
    // them shows it. Not owned; forgotten when it is freed.
    void SetPopupmenu(TPopupMenu* aMenu);
    TPopupMenu& AutoPopup() { return *FAutoPopup; }
    // May free the panel (nothing of it is touched afterwards); freeing the form the panel
    // lies on from here is the caller's error: a form closes itself with Release.
    TQUORPreviewAutoPopupEvent OnAutoPopup;
    // Messages of the worker's jobs (a damaged drawing, an unknown barcode type), on the panel's
    // thread. When empty they are shown as without a worker (a message box, or the drawing
    // reader's message route).
    std::function<void(const std::string&)> OnWorkerMessage;

    // ---- properties ----------------------------------------------------------------------
    void SetUseThread(bool aValue);
    bool UseThread() const { return FUseThread; }
    TPreviewWorker* Worker() const { return FThread.get(); }
    void SetProportional(bool aValue);
    bool Proportional() const { return FProportional; }
    void SetStretch(bool aValue) { FStretch = aValue; }
    bool Stretch() const { return FStretch; }
    // True: pictures are shown as a reduced copy, the image part neither proportional nor
    // stretched, Stretch cleared. False: the image part proportional as Proportional says and
    // stretched.
    void SetUseResamplingForBitmapScaling(bool aValue);
    bool UseResamplingForBitmapScaling() const { return fUseResamplingForBitmapScaling; }
    void SetBackColFromGraph(bool aValue) { FBackColFromGraph = aValue; }
    bool BackColFromGraph() const { return FBackColFromGraph; }
    void SetShowAllEnts(bool aValue) override { FShowAllEnts = aValue; }
    bool ShowAllEnts() const { return FShowAllEnts; }
    void SetShowAnonymousBlocks(bool aValue) { FShowAnonymousBlocks = aValue; }
    bool ShowAnonymousBlocks() const { return FShowAnonymousBlocks; }
    void SetDontBanEntLayer(bool aValue);
    bool DontBanEntLayer() const { return fDontBanEntLayer; }
    void SetPreviewColor(TColor aColor);
    TColor PreviewColor() const { return FColor; }
    void SetCadTable(std::shared_ptr<TCadTableRows> aTable) override;
    int32_t AnzTextlines() const { return FAnzTextlines; }
    void SetAnzTextlines(int32_t aValue) { FAnzTextlines = aValue; }
    bool PreviewShow() const { return FPreviewShow; }
    void SetPreviewShow(bool aValue) { FPreviewShow = aValue; }
    bool AllowFullScreen() const { return fAllowFullScreen; }
    void SetAllowFullScreen(bool aValue) { fAllowFullScreen = aValue; }
    // Takes the map over; drawing images and the back end get copies.
    void SetMaterialColorMap(std::unique_ptr<TMaterialColorMap> aMap) { fMaterialColorMap = std::move(aMap); }
    const TMaterialColorMap* MaterialColorMap() const { return fMaterialColorMap.get(); }
    void SetCadTableOffset(int32_t aValue) { fCadTableYOffset = aValue; }
    int32_t CadTableOffset() const { return fCadTableYOffset; }
    int32_t CadTableHeight() const { return fCadTableHeight; }
    int32_t CadTableWidth() const { return fCadTableWidth; }
    TPreviewTextLines& TextLines() { return FTextlines; }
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
    void CreateWnd() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    class TContextMenuFilter;
    std::unique_ptr<TMaterialColorMap> CopyOfMaterialColorMap() const;
    // aBox: where the message goes without a worker.
    void ShowWorkerMessage(const std::string& aText, const TPreviewMessageBox& aBox);
    // Routes right clicks of the parts that carry the popup menu to the panel.
    void HookContextMenus();
    // The memo for a drawing with a text under it (kinds 8 and 10).
    void PrepareTextMemo(const std::string& aText, int32_t aHeight);
    std::unique_ptr<TQuorIMG> NewStdImage(bool aOriginAtBottom);
    void FreeShown();
    void ShowEmpty();
    void PrepareImage(TQuorIMG& aImg, int32_t aLayer) const;
    void Queue(std::unique_ptr<TPreviewJob> aJob);
    // A worker job that reads a drawing, with the panel's drawing flags.
    std::unique_ptr<TPreviewReaderJob> MakeReaderJob(TQUORPreviewThreadToDoType aKind, TPreviewReaderSource aSource) const;
    void ShowWorkerResult(const TPreviewResult& aResult);
    QSize WorkerTarget(TQUORPreviewThreadToDoType aKind) const;

    TColor FColor = clWhite;
    int32_t FAnzTextlines = 0;
    bool FBackColFromGraph = false;
    bool FPreviewMsg = false;
    bool FShowAllEnts = false;
    TPreviewTextLines FTextlines;
    std::shared_ptr<TCadTableRows> fCadTable;
    TQuorWinScrollBox* fCadScrollBox = nullptr;
    std::unique_ptr<TQuorIMG> FQuorImg;
    TImage* FImage = nullptr;
    TPaintBox* FCad = nullptr;
    std::unique_ptr<TBitmap> FGraph;
    std::shared_ptr<IOGLStub> FOGLStub;
    bool FOGLPanel = false;
    TMemo* FMemo = nullptr;
    TQuorWinLabel* FLabel = nullptr;
    bool FEmpty = true;
    // Results of the worker are delivered in this object's thread and dropped once it is gone.
    std::unique_ptr<QObject> fWorkerContext;
    std::unique_ptr<TPreviewWorker> FThread;
    bool FProportional = true;
    bool FUseThread = false;
    std::unique_ptr<TPopupMenu> FAutoPopup;
    TPopupMenu* FPopupMenu = nullptr;
    std::unique_ptr<TContextMenuFilter> fContextMenuFilter;
    bool FStretch = true;
    std::string FFullscreenCaption;
    bool FPreviewShow = true;
    bool FInUpdate = false;
    bool fCorrectedColors = false;
    bool fAllowFullScreen = true;
    bool FShowAnonymousBlocks = false;
    bool fDontBanEntLayer = false;
    bool fUseResamplingForBitmapScaling = false;
    std::unique_ptr<TMaterialColorMap> fMaterialColorMap;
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
    // Nil once the panel was freed (its owner may be another component).
    TQUORPreview* PreviewPanel() const { return FPreview; }
    void ShowNoActivate();

protected:
    void Resize() override;
    void PaintWindow(TCanvas& aCanvas) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TQUORPreview* FPreview = nullptr;
};

// The preview window of the grouped combos: a preview form whose panel shows the combo's picture.
std::unique_ptr<IGroupComboPreviewWindow> CreateComboPreviewWindow();

}  // namespace quor
