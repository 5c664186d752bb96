/*
 * Drives the preview panel through drawings, texts, pictures, tables, files and streams, and
 * checks after each step which of its parts are visible and what they hold. Small builders make
 * the drawing, PNG and JPEG bytes in memory, and a fixture puts a fresh panel on a shown form for
 * each of its tests. Article drawings come through a process-wide stream provider that the tests
 * replace with lambdas counting or recording the keys asked for. With threading on, a test has to
 * wait for the worker to be idle before it reads counters or pictures. The remaining tests cover
 * the borderless preview form and a combo box that opens one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "cad/CompCad.h"
#include "cadarchive/ReadCad.h"
#include "cadview/GraphicFileFormats.h"
#include "cadview/PreviewStart.h"
#include "cadview/PreviewWorker.h"
#include "cadview/QuorPreview.h"
#include "forms/WinLabel.h"
#include "forms/winobj.ScrollBox.h"
#include "platform/image/Pictures.h"
#include "platform/os/Streams.h"
#include "platform/zip/ZipArchive.h"
#include "support/TempDir.h"
#include "support/UiTest.h"
#include "tests/cadview/PaintFixtures.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

// A drawing of one box whose size depends on n, in drawing colour col, as a drawing stream with its
// head.
std::string DrawingBytes(int n, bool crossed = false) {
    tCadArray a("P");
    // The side runs from 10 to 59 and repeats every 50 values: n = 5 gives 15, n = 20 gives 30 and
    // n = 10000 gives 10 again.
    const double s = 10 + n % 50;
    for (auto l : {painttest::Line(0, 0, s, 0), painttest::Line(s, 0, s, s), painttest::Line(s, s, 0, s), painttest::Line(0, s, 0, 0)})
        a.AddSimpleEnt(l);
    // The diagonal puts ink in the middle of the box, which a plain box leaves blank; the list
    // view burst test tells the drawings apart by that.
    if (crossed) a.AddSimpleEnt(painttest::Line(0, 0, s, s));
    os::TMemoryStream m;
    a.SaveToStream(m, true);
    return std::string(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
}

// A PNG whose header claims w x h pixels (a decompression bomb's size) over a 1-pixel body.
std::string PngClaiming(uint32_t w, uint32_t h) {
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(Qt::white);
    std::string png = image::EncodePicture(one, "PNG");
    auto put = [&](std::size_t at, uint32_t v) {
        // PNG stores its numbers with the high byte first: 60000 is 0xEA60 and is written as 00 00
        // EA 60.
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    // The 8-byte signature and the header chunk's length and type take the first 16 bytes, so
    // width stands at 16 and height at 20.
    put(16, w);
    put(20, h);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored right behind them at 29. It must be computed after both sizes are written, or the
    // picture would be refused for a bad checksum and not for its size.
    put(29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
}

std::string Jpeg(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return image::EncodePicture(img, "JPEG");
}

// Fixture with a 208 by 208 panel on a visible form. The form owns the panel, so p is a plain
// pointer that is valid only until TearDown resets the form.
class PreviewPanel : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureUi();
        InitializeGraphicFileFormats();
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 260, 260);
        p = new TQUORPreview(form.get());
        p->SetParent(form.get());
        p->SetBounds(0, 0, 208, 208);
        form->Show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The form goes first and takes the panel with it; only then can the wait below cover the
        // panel's worker as well as earlier ones.
        form.reset();
        // Stopped workers may still run a job that uses what is torn down below.
        TPreviewWorker::WaitForStoppedWorkers();
        FinalizeGraphicFileFormats();
        // The providers capture locals of a test body by reference, so none may stay installed for
        // the next test.
        SetArticleStreamProvider(nullptr);
    }
    // Repaints before grabbing so that the picture shows the current state, and converts to RGB32
    // so that pixels compare directly with qRgb values. The file is written only when
    // QUOR_TEST_ARTIFACTS names a directory.
    QImage Shot(const char* name) {
        p->Handle()->repaint();
        QImage img = p->Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) img.save(QString(dir) + "/preview-" + name + ".png");
        return img;
    }
    struct State {
        // The order matters for the braced values in the tests: scroll box with the drawing,
        // image, memo, label. {true, false, true, false} is a drawing with text.
        bool cad, image, memo, lbl;
        bool operator==(const State&) const = default;
    };
    State Shown() const {
        // The casts are needed because this method is const while the panel's accessors for these
        // parts are not.
        return {p->ScrollBox().Visible(), const_cast<TQUORPreview*>(p)->GetImage().Visible(), const_cast<TQUORPreview*>(p)->Memo().Visible(),
                const_cast<TQUORPreview*>(p)->Label().Visible()};
    }
    test::TempDir tmp{"cadview-preview"};
    std::unique_ptr<TForm> form;
    TQUORPreview* p = nullptr;
};

}  // namespace

// Every state of the panel: the parts it shows, and a screenshot of each.
TEST_F(PreviewPanel, StatesAndTheirParts) {
    EXPECT_TRUE(p->Empty());
    // A fresh panel counts as empty yet shows its image part; the label appears only when the
    // message is asked for.
    EXPECT_EQ(Shown(), (State{false, true, false, false}));
    Shot("empty");

    p->SetPreviewMsg(true);
    EXPECT_EQ(Shown(), (State{false, false, false, true}));
    const TQuorWinLabel& l = p->Label();
    // Both sides halve with integer division, so the expected position has to be formed the same
    // way, not as half of the difference, which can be one pixel off.
    EXPECT_EQ(l.Left(), p->ClientWidth() / 2 - l.Width() / 2);
    EXPECT_EQ(l.Top(), p->ClientHeight() / 2 - l.Height() / 2);
    EXPECT_EQ(l.Caption(), "Keine Vorschau");
    Shot("label");

    tCadArray a("A");
    a.AddSimpleEnt(painttest::Line(0, 0, 100, 50));
    a.AddSimpleEnt(painttest::Line(0, 50, 100, 0));
    p->SetCad(&a, false, "");
    EXPECT_FALSE(p->Empty());
    EXPECT_EQ(Shown(), (State{true, false, false, false}));
    EXPECT_GT(test::DistinctColors(Shot("drawing")), 1);

    p->SetText("first line\nsecond line", true);  // the drawing stays, the memo takes the lower half
    EXPECT_EQ(Shown(), (State{true, false, true, false}));
    EXPECT_NE(p->QuorImg(), nullptr);
    // Half of the panel's height of 208.
    EXPECT_EQ(p->Memo().Height(), 104);
    Shot("text-with-drawing");

    // Without the second argument the text replaces the drawing, so the image is released as well
    // as hidden.
    p->SetText("only text");
    EXPECT_EQ(Shown(), (State{false, false, true, false}));
    EXPECT_EQ(p->QuorImg(), nullptr);
    Shot("text");

    TBitmap pic;
    QImage q(400, 200, QImage::Format_RGB32);
    q.fill(Qt::red);
    pic.Assign(q);
    p->SetGraphic(pic);
    EXPECT_EQ(Shown(), (State{true, false, false, false}));
    EXPECT_EQ(p->GraphBox(), Rect(8, 58, 204, 154));
    const QImage shot = Shot("picture");
    EXPECT_EQ(QColor(shot.pixel(100, 100)).red(), 255);
    // The picture is twice as wide as high, so it leaves bands above and below. Row 30 lies above
    // the box's top at 58 and stays white, while (100, 100) falls inside the red.
    EXPECT_EQ(shot.pixel(100, 30), qRgb(255, 255, 255));

    auto table = std::make_shared<TCadTableRows>(TCadTableRows{{"Art", "Länge"}, {"A-1", "6000", "extra"}, {"B-22", "3000"}});
    p->SetCad(&a, false, "");
    p->SetCadTable(table);  // a row with more cells than the first adds a column
    Shot("table");
    p->SetNoPreview();
    EXPECT_TRUE(p->Empty());
    EXPECT_EQ(Shown(), (State{false, false, false, true}));
}

TEST_F(PreviewPanel, TableLayout) {
    auto table = std::make_shared<TCadTableRows>(TCadTableRows{{"a", "b"}, {"cc", "d"}, {"e", "ffffff"}});
    p->SetCadTable(table);
    // The row height is measured, not written down, because it depends on the font in use. With a
    // height of 13 the table would be 39 high, and 79 with the offset of 40.
    const int ag = p->Cad().Canvas().TextHeight("Ag");
    EXPECT_EQ(p->CadTableHeight(), 3 * ag);
    EXPECT_EQ(p->Cad().Height(), 3 * ag);
    p->SetCadTableOffset(40);
    // The table is set again after the offset changes, and the height is checked only after that.
    p->SetCadTable(table);
    EXPECT_EQ(p->Cad().Height(), 40 + 3 * ag);
}

TEST_F(PreviewPanel, SameImageTwiceAndLayers) {
    auto img = std::make_unique<TQuorProfImg>();
    // The address is kept because the move below empties img, and the test has to recognise the
    // image later.
    TQuorIMG* raw = img.get();
    p->SetCad(std::move(img), -1, false);
    EXPECT_EQ(p->QuorImg(), raw);
    // This second owner holds an address the panel already owns. The panel has to notice that
    // before it frees its old image, or it would be left showing a freed one.
    p->SetCad(std::unique_ptr<TQuorIMG>(raw), -1, false);  // the shown image again: nothing changes
    EXPECT_EQ(p->QuorImg(), raw);

    tCadArray a("A");
    a.AddSimpleEnt(painttest::Line(0, 0, 10, 10));
    TQuorIMG* ee = p->SetEECad(&a, true, "");
    ASSERT_NE(ee, nullptr);
    // SetEECad restricts the image to layer 0, whereas SetLayerCad below passes on the caller's
    // set unchanged.
    EXPECT_EQ(ee->layers, sob().set(0));
    sob some;
    some.set(3).set(7);
    TQuorIMG* layered = p->SetLayerCad(&a, some, false, clWhite);
    EXPECT_EQ(layered->layers, some);
}

TEST_F(PreviewPanel, FilesZipsAndStreams) {
    // A zip built here with a JPEG entry.
    const std::string jpg = Jpeg(40, 20, Qt::blue);
    {
        // The inner scope destroys the archive object before the panel opens the same file.
        zip::ZipArchive z;
        z.OpenFile(tmp / "pics.zip");
        z.AddFromStream("a.jpg", std::make_shared<const std::string>(jpg));
        z.Save();
    }
    p->LoadFromFileOrZip((tmp / "pics.zip").string() + ";a.jpg");
    EXPECT_FALSE(p->Empty());
    ASSERT_NE(p->Graph(), nullptr);
    EXPECT_EQ(p->Graph()->Width(), 40);
    // No such file was written, and the JPEG from the archive is still shown; a load that fails
    // must clear it.
    p->LoadFromFileOrZip((tmp / "drawing.txt").string());
    EXPECT_TRUE(p->Empty());
    p->LoadFromFileOrZip((tmp / "pics.zip").string() + ";missing.jpg");
    EXPECT_TRUE(p->Empty());

    tmp.Write("plan.qcd", DrawingBytes(5));
    p->LoadFromFileOrZip((tmp / "plan.qcd").string());
    EXPECT_NE(p->QuorImg(), nullptr);

    // File names: empty shows nothing, an unknown extension leaves the panel as it was.
    p->SetFilename((tmp / "plan.xyz").string());
    // The drawing from plan.qcd is still there, unlike after the failed loads, which empty the
    // panel.
    EXPECT_NE(p->QuorImg(), nullptr);
    tmp.Write("pic.jpg", jpg);
    p->SetFilename((tmp / "pic.jpg").string());
    EXPECT_NE(p->Graph(), nullptr);
    p->SetFilename("");
    EXPECT_TRUE(p->Empty());
    tmp.Write("broken.jpg", "not a picture");
    p->SetFilename((tmp / "broken.jpg").string());
    EXPECT_TRUE(p->Empty());
    // A picture claiming 60,000 x 60,000 pixels is refused before anything is allocated.
    p->SetFilename((tmp / "pic.jpg").string());
    // At four bytes a pixel the claimed size would take 14.4 GB, while the file itself holds a
    // single pixel.
    tmp.Write("bomb.png", PngClaiming(60000, 60000));
    p->SetFilename((tmp / "bomb.png").string());
    // The good JPEG was shown just before, so an empty panel proves that the refusal also removed
    // the earlier picture.
    EXPECT_TRUE(p->Empty());
    EXPECT_EQ(p->Graph(), nullptr);
}

// The threaded panel: a burst of selection changes loads the settled row's drawing once, and
// damaged input does not stop the worker.
TEST_F(PreviewPanel, ThreadedBurstLoadsTheSettledRowOnce) {
    std::mutex m;
    std::map<std::string, int> loads;
    SetArticleStreamProvider([&](const std::string& key) -> std::unique_ptr<os::TStream> {
        {
            // With threading on, the provider can run beside the test's own thread, so the map is
            // locked here and where the count is read.
            std::lock_guard g(m);
            ++loads[key];
        }
        auto s = std::make_unique<os::TMemoryStream>();
        // Skips the four characters "ABC " and takes the row number, so "ABC 10000" asks for
        // DrawingBytes(10000), a box with side 10.
        const std::string bytes = DrawingBytes(std::atoi(key.c_str() + 4));
        s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Writing leaves the position at the end; without the rewind the reader would find
        // nothing.
        s->SetPosition(0);
        return s;
    });
    p->SetUseThread(true);
    for (int row = 1; row <= 10000; ++row) p->SetCadNummer("ABC " + std::to_string(row), "");
    ASSERT_TRUE(test::WaitFor([&] { return p->Worker()->Idle(); }));
    // The condition never holds, so this is a plain pause that gives the finished picture time to
    // reach the panel. The result is ignored on purpose.
    test::WaitFor([] { return false; }, 50);
    {
        std::lock_guard g(m);
        EXPECT_EQ(loads["ABC 10000"], 1);
    }
    // How many jobs run depends on timing, but each request must end as either run or dropped, so
    // only the sum is fixed.
    EXPECT_EQ(p->Worker()->JobsRun() + p->Worker()->JobsDropped(), 10000u);
    EXPECT_TRUE(p->GetImage().Visible());
    EXPECT_GT(test::DistinctColors(p->GetImage().Picture().ToImage()), 1);

    // A damaged JPEG, then a good one: the worker goes on.
    os::TMemoryStream bad;
    // Two marker bytes that open a JPEG, then four letters, six bytes in all. The second escape
    // ends at D8 because j is no hex digit.
    bad.Write("\xFF\xD8junk", 6);
    bad.SetPosition(0);
    p->SetStream(&bad, TQuorPreviewStreamTyp::pstJPG);
    ASSERT_TRUE(test::WaitFor([&] { return p->Worker()->Idle(); }));
    EXPECT_EQ(p->Worker()->JobsFailed(), 1u);
    const std::string good = Jpeg(30, 30, Qt::green);
    os::TMemoryStream ok;
    ok.Write(good.data(), static_cast<int32_t>(good.size()));
    ok.SetPosition(0);
    p->SetStream(&ok, TQuorPreviewStreamTyp::pstJPG);
    ASSERT_TRUE(test::WaitFor([&] { return p->Worker()->Idle(); }));
    test::WaitFor([] { return false; }, 30);
    const QImage shown = p->GetImage().Picture().ToImage();
    // JPEG is lossy, so the centre is tested against a threshold and not for the exact green of
    // 255.
    EXPECT_GT(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)).green(), 200);
}

TEST(PreviewForm, BorderlessWithAFramedPanel) {
    test::EnsureUi();
    TQuorPreviewForm f(nullptr, nullptr);
    f.SetBounds(0, 0, 120, 90);
    EXPECT_EQ(f.BorderStyle(), TFormBorderStyle::bsNone);
    EXPECT_EQ(f.Preview().Left(), 1);
    // The panel starts at 1 and is 3 narrower and lower than the client area: a client of 120 by
    // 90 leaves 117 by 87. The corner pixel checked below belongs to the black frame.
    EXPECT_EQ(f.Preview().Width(), f.ClientWidth() - 1 - 2);
    EXPECT_EQ(f.Preview().Height(), f.ClientHeight() - 1 - 2);
    f.ShowNoActivate();
    QApplication::processEvents();
    EXPECT_TRUE(f.Visible());
    const QImage img = f.GrabImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
}

// The panel belongs to the form's owner, which may free it first: the form forgets it.
TEST(PreviewForm, PanelFreedByItsOwnerBeforeTheForm) {
    test::EnsureUi();
    // Declared before the form so that it is destroyed after it.
    TComponent owner(nullptr);
    TQuorPreviewForm f(&owner, nullptr);
    f.SetBounds(0, 0, 120, 90);
    delete f.PreviewPanel();
    EXPECT_EQ(f.PreviewPanel(), nullptr);
    // Resizing and showing would lay out or paint the panel, so both are done after it is gone to
    // prove that the form no longer uses the old pointer.
    f.SetBounds(0, 0, 140, 100);
    f.ShowNoActivate();
    QApplication::processEvents();
    EXPECT_TRUE(f.Visible());
}

// A list view feeds the panel: rows with text lines fill the memo, rows with a picture file show
// the picture, a row with a drawing path shows the drawing, and no selection empties the panel.
TEST_F(PreviewPanel, ListViewRowsDrawThemselves) {
    TComponent owner(nullptr);
    auto v = std::make_unique<TQUORListView>(&owner);
    v->SetAutoSave(false);
    v->AddColumn("Name", 100);
    // With no interval a selection takes effect at once, so the checks below can follow
    // SetSelected without waiting.
    v->PreviewInterval = 0;
    auto* text = v->Items()->Add("text");
    text->TextPreview = {"line one", "line two"};
    auto* pic = v->Items()->Add("picture");
    tmp.Write("row.jpg", Jpeg(20, 10, Qt::red));
    pic->Preview = (tmp / "row.jpg").string();
    auto* cad = v->Items()->Add("drawing");
    tmp.Write("row.qcd", DrawingBytes(3));
    cad->CadPath = (tmp / "row.qcd").string();
    cad->CadText = "under the drawing";
    v->SetPreview(p);
    v->SetSelected(text);
    EXPECT_EQ(p->Memo().Lines(), (std::vector<std::string>{"line one", "line two"}));
    EXPECT_EQ(Shown(), (State{false, false, true, false}));
    v->SetSelected(pic);
    ASSERT_NE(p->Graph(), nullptr);
    EXPECT_EQ(p->Graph()->Width(), 20);
    v->SetSelected(cad);
    EXPECT_NE(p->QuorImg(), nullptr);
    EXPECT_EQ(p->TextLines().Lines(), (std::vector<std::string>{"under the drawing"}));
    // A row with an article number: its drawing comes through the article-stream provider.
    std::vector<std::string> asked;
    SetArticleStreamProvider([&](const std::string& key) -> std::unique_ptr<os::TStream> {
        // No lock is needed here: the panel is not threaded, so the provider is called within
        // SetSelected, and the list of keys is checked right after it.
        asked.push_back(key);
        auto s = std::make_unique<os::TMemoryStream>();
        const std::string bytes = DrawingBytes(9);
        s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        s->SetPosition(0);
        return s;
    });
    auto* article = v->Items()->Add("article");
    article->CadKey = "ABC 4711";
    article->CadText = "Profil";
    v->SetSelected(article);
    EXPECT_EQ(asked, (std::vector<std::string>{"ABC 4711"}));
    ASSERT_NE(p->QuorImg(), nullptr);
    EXPECT_EQ(p->TextLines().Lines(), (std::vector<std::string>{"Profil"}));
    EXPECT_GT(test::DistinctColors(Shot("article-row")), 1);
    v->SetSelected(nullptr);
    EXPECT_TRUE(p->Empty());
    // The list is destroyed at the end of this body while the panel lives until TearDown, so they
    // are parted while both exist.
    v->SetPreview(nullptr);
}

// A list view of 10,000 rows feeding the threaded panel: 10,000 selection changes load the settled
// row once, release every dropped job, and the panel shows the settled row's drawing (a crossed box;
// every other row's is a plain box).
TEST_F(PreviewPanel, ListViewBurstThroughTheThreadedPanel) {
    std::mutex m;
    std::map<std::string, int> loads;
    SetArticleStreamProvider([&](const std::string& key) -> std::unique_ptr<os::TStream> {
        {
            std::lock_guard g(m);
            ++loads[key];
        }
        auto s = std::make_unique<os::TMemoryStream>();
        // Every row gets the same box with side 30, and only the last key adds the diagonal. Size
        // therefore cannot tell the drawings apart, but the centre can.
        const std::string bytes = DrawingBytes(20, key == "ABC 10000");
        s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        s->SetPosition(0);
        return s;
    });
    TComponent owner(nullptr);
    auto v = std::make_unique<TQUORListView>(&owner);
    v->SetAutoSave(false);
    v->AddColumn("Name", 100);
    v->PreviewInterval = 0;
    std::vector<TQUORBaseListItem*> rows;
    for (int i = 1; i <= 10000; ++i) {
        auto* r = v->Items()->Add("row " + std::to_string(i));
        r->CadKey = "ABC " + std::to_string(i);
        rows.push_back(r);
    }
    p->SetUseThread(true);
    v->SetPreview(p);
    // The rows were all created before the panel was attached, so this loop does nothing but
    // change the selection.
    for (auto* r : rows) v->SetSelected(r);
    ASSERT_TRUE(test::WaitFor([&] { return p->Worker()->Idle(); }));
    test::WaitFor([] { return false; }, 50);
    {
        std::lock_guard g(m);
        EXPECT_EQ(loads["ABC 10000"], 1);
    }
    EXPECT_EQ(p->Worker()->JobsRun() + p->Worker()->JobsDropped(), 10000u);
    const QImage shown = p->GetImage().Picture().ToImage().convertToFormat(QImage::Format_RGB32);
    // The diagonal passes through the centre of the box, which the image centres.
    int ink = 0;
    // Looks at 7 by 7 pixels around the centre, for a 200 by 200 picture those from 97 to 103, and
    // counts the dark ones. The margin of 3 allows for rounding in the centring.
    for (int y = shown.height() / 2 - 3; y <= shown.height() / 2 + 3; ++y)
        for (int x = shown.width() / 2 - 3; x <= shown.width() / 2 + 3; ++x) ink += qGray(shown.pixel(x, y)) < 128;
    EXPECT_GT(ink, 0) << "the settled row's crossed box is shown";
    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) shown.save(QString(dir) + "/preview-listview-burst.png");
    v->SetPreview(nullptr);
    p->SetUseThread(false);
}

// The preview start-up makes the grouped combos show their pictures in a preview form.
TEST(PreviewForm, GroupedCombosShowTheirPicturesInAPreviewForm) {
    test::EnsureUi();
    InitializePreview();
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto* c = new TQuorBaseGroupListCombo(&form);
    c->SetParent(&form);
    c->SetBounds(10, 10, 150, 21);
    // The list passes itself to the function, which creates the row for it, so the caller chooses
    // the row's class.
    TTreeListItemBase* row = c->Items()->Add([](TTreeListItemsBase* p) -> TTreeListItemBase* { return new TTreeListItem(p); });
    row->SetCaption("Gruen");
    c->OnNeedPreview = [](TObject*, TTreeListItemBase*, IListViewPreview* p, bool& handled) {
        TBitmap b(80, 60);
        b.Canvas().Brush().Color = clLime;
        b.Canvas().FillRect(Rect(0, 0, b.Width(), b.Height()));
        p->SetPicture(b);
        // Tells the caller that the picture has been supplied here.
        handled = true;
    };
    c->SetPreviewWidth(80);
    c->SetPreviewHeight(60);
    c->SetAutoPreview(true);
    form.Show();
    form.Handle()->activateWindow();  // the focus watch closes an inactive application's drop-down
    QApplication::processEvents();
    // Selected before the drop-down opens, so the tree already has a row to preview.
    c->SetSelected(row);
    c->DropDown();
    QApplication::processEvents();
    TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
    ASSERT_NE(w, nullptr);
    // The cast gives null if the drop-down made some other kind of form, which the next check
    // turns into a clear failure.
    auto* shown = dynamic_cast<TQuorPreviewForm*>(w->PreviewForm());
    ASSERT_NE(shown, nullptr);
    // The combo's tree shows the row in the form's panel after its preview interval.
    EXPECT_EQ(c->Tree()->Preview(), &shown->Preview());
    // Fired by hand so that the test does not depend on the real interval passing.
    c->Tree()->PreviewTimerFired();
    QApplication::processEvents();
    EXPECT_TRUE(shown->Visible());
    EXPECT_EQ(shown->Width(), 80);
    EXPECT_FALSE(shown->Preview().Empty());
    const QImage img = shown->GrabImage().convertToFormat(QImage::Format_RGB32);
    // clLime is full green, and the centre is well away from the form's frame.
    EXPECT_EQ(img.pixel(img.width() / 2, img.height() / 2), qRgb(0, 255, 0));
    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) img.save(QString(dir) + "/grouped-combo-preview.png");
    c->DropUp(true);
    // This test has no fixture to tidy up, so it resets the process-wide hooks itself; otherwise
    // later tests would inherit them.
    SetGroupComboPreviewFactory(nullptr);
    SetArticleStreamProvider(nullptr);
    SetArticleDrawingProvider(nullptr);
    FinalizeGraphicFileFormats();
}
