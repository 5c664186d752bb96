// Remembered dialog answers and panel state in a real autosave file.
#include "forms/FormsAutosave.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FormsTestSupport.h"
#include "base/Quor.Dependency.Container.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "forms/WinEdits.h"
#include "forms/winobj.Panels.h"
#include "support/TempDir.h"
#include "xml/FileSettingsResourceProvider.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Checks that dialog answers, panel state and form placement survive a round trip through an XML
// file in a temporary directory. The fixture owns one document in doc and installs its raw pointer
// as the form layer's autosave document. Each test writes through real forms or dialogs, calls
// Reopen to save and read the file into a new document, and then looks at the stored data and at
// what a new form or dialog makes of it. SetUp redirects the data directory and registers the
// settings provider before the first document is opened, and TearDown undoes this in reverse.
class FormsAutosaveTest : public test::FormsTest {
 protected:
  test::TempDir tmp;
  std::string remote = (tmp / "pref" / "AUTOSAVE.XML").string();
  // Empty stands for "was not set", in which case TearDown removes the variable instead of
  // restoring it.
  std::string savedDataHome;
  std::unique_ptr<TAutosaveXml> doc;

  void SetUp() override {
    FormsTest::SetUp();
    fs::create_directories(tmp / "pref");
    if (const char* v = std::getenv("XDG_DATA_HOME")) savedDataHome = v;
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();
    Reopen();
  }
  void TearDown() override {
    // The form layer holds only the raw pointer, so it has to let go before doc is destroyed.
    SetFormsAutosaveXml(nullptr);
    doc.reset();
    TQuorDIContainer::Instance().UnregisterInterface<ISettingsResourceProvider>();
    if (savedDataHome.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    FormsTest::TearDown();
  }
  // Saves the document and reads the file again into a new one.
  void Reopen() {
    // On the first call, from SetUp, there is no document yet and nothing to save.
    if (doc) doc->Save();
    // The assignment below destroys the old document, so it must no longer be installed by then.
    SetFormsAutosaveXml(nullptr);
    doc = std::make_unique<TAutosaveXml>(remote);
    SetFormsAutosaveXml(doc.get());
  }
  std::string FileText() const {
    std::ifstream in(remote, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TQuorMessageForm* OpenMessageForm() {
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) return f;
  return nullptr;
}

TEST_F(FormsAutosaveTest, RememberedAnswerIsReadBackFromTheFile) {
  // Queued before the call because QuorMessageDlg blocks: the timer fires inside its modal loop.
  QTimer::singleShot(0, [] {
    TQuorMessageForm* f = OpenMessageForm();
    if (!f) return test::DialogMissing("the message dialog");
    for (int i = 0; i < f->ControlCount(); ++i)
      if (auto* box = dynamic_cast<TQuorWinCheckbox*>(f->Controls(i))) box->SetChecked(true);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(f->ActiveControl()->Handle(), &esc);
  });
  // Esc gives mrNo although mbYes is passed as the default button, so the second call below can
  // return mrNo only from the stored answer.
  EXPECT_EQ(QuorMessageDlg("Update-Kennzeichen entfernen?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0,
                           mbYes, "RemoveUpdateFlag"),
            mrNo);
  Reopen();
  ASSERT_TRUE(fs::exists(remote));
  EXPECT_GT(FileText().size(), 0u);
  // xmllint exits with 0 only for well-formed XML, and it must be installed on the machine that
  // runs the test.
  EXPECT_EQ(std::system(("xmllint --noout '" + remote + "'").c_str()), 0);
  TQuorXMLNode* entry =
      doc->DocumentNode()->GetElementByTagName("DontShowMessageDlg")->GetElementByTagName("RemoveUpdateFlag");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->GetBoolAttribute("DontShowAgain"));
  EXPECT_EQ(entry->GetIntAttribute("ModalResult"), mrNo);
  // The same attribute read as text pins the file format: true is written as 1.
  EXPECT_EQ(entry->GetTextAttribute("DontShowAgain"), "1");
  // No dialog this time: the stored answer comes back (nothing would close a dialog here).
  EXPECT_EQ(QuorMessageDlg("Update-Kennzeichen entfernen?", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0,
                           mbYes, "RemoveUpdateFlag"),
            mrNo);
  EXPECT_EQ(OpenMessageForm(), nullptr);
}

TEST_F(FormsAutosaveTest, PanelStateGoesToTheFileAndComesBack) {
  {
    // The inner block frees the form and its panel before Reopen, so only the file carries their
    // state onward.
    TForm form(nullptr);
    form.SetName("fmOptions");
    auto* panel = new TQuorPanel(&form);
    panel->SetName("pnlExport");
    panel->SetParent(&form);
    panel->SetBounds(0, 0, 240, 200);
    panel->SetTitle("Export");
    panel->SetMinimizeable(true);
    panel->SetCheckable(true);
    panel->Setchecked(false);
    bool on = true;
    panel->OverrideMinimizedStateManually(on);
    panel->AutoSave();
    EXPECT_TRUE(panel->IsMinimizedStateFromAutosave());
  }
  Reopen();
  TQuorXMLNode* e = doc->DocumentNode()->GetElementByTagName("FMOPTIONS");  // names match without case
  ASSERT_NE(e, nullptr);
  e = e->GetElementByTagName("pnlExport");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetIntAttribute("WIDTH"), 240);
  // The full height of 200 is stored although the panel is saved as minimized.
  EXPECT_EQ(e->GetIntAttribute("HEIGHT"), 200);
  EXPECT_TRUE(e->GetBoolAttribute("MINIMIZED"));
  EXPECT_FALSE(e->GetBoolAttribute("CHECKED"));
  // Changes the node in memory only. AutoLoad below then meets a width of 5 and has to raise it to
  // 20.
  e->SetIntAttribute("WIDTH", 5);

  TForm form(nullptr);
  form.SetName("fmOptions");
  auto* panel = new TQuorPanel(&form);
  panel->SetName("pnlExport");
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 100, 150);
  panel->SetMinimizeable(true);
  panel->SetCheckable(true);
  // Checked and not minimized is the opposite of the saved state, so both values have to change on
  // loading.
  panel->Setchecked(true);
  panel->AutoLoad(true, false);
  EXPECT_EQ(panel->Width(), 20);
  EXPECT_TRUE(panel->Minimized());
  EXPECT_FALSE(panel->checked());
  // The state came from the file: plain writes are ignored, the button still works.
  panel->SetMinimized(false);
  EXPECT_TRUE(panel->Minimized());
  panel->MinimizeButton()->Click();
  EXPECT_FALSE(panel->Minimized());
  // Restoring gives this panel's own 150, not the 200 in the file, so this load did not take over
  // the stored height.
  EXPECT_EQ(panel->Height(), 150);
}

TEST_F(FormsAutosaveTest, FormPlacementGoesToTheFileOnceTheRootIsInstalled) {
  auto page = [] {
    auto f = std::make_unique<TQuorForm>(nullptr, TQuorBaseForm::TCreateNew{});
    // The same name leads the second form to the first one's entry, while its starting bounds
    // differ from the saved ones.
    f->SetName("fmSelectOutputPath");
    f->SetBounds(300, 200, 500, 400);
    return f;
  };
  InstallFormsAutosaveRoot();
  auto f = page();
  f->SetBounds(120, 130, 640, 480);
  f->AutoSave();
  Reopen();
  std::string text = FileText();  // UTF-16: the ASCII names show with the zero bytes taken out
  std::erase(text, '\0');
  // The search is literal: it fixes the case of the element name and DPI standing directly before
  // WIDTH.
  EXPECT_NE(text.find("<fmSelectOutputPath DPI=\"96\" WIDTH=\"640\""), std::string::npos) << text;
  auto g = page();
  // The root is not installed again after Reopen, so it has to lead to the new document.
  EXPECT_TRUE(g->AutoLoad(true, true, false));
  SetAutosaveRoot(nullptr);
  EXPECT_EQ(g->BoundsRect(), Bounds(120, 130, 640, 480));
}

}  // namespace
}  // namespace quor
