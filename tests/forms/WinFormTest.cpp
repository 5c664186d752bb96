#include "forms/WinForm.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include "FormsTestSupport.h"
#include "base/Basics.h"
#include "files/FBasics.h"
#include "forms/QuorForm.h"

namespace quor {
namespace {

class EventHubTest : public test::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    InitializeWinForm();
  }
  void TearDown() override {
    SetServiceMenuShiftOption(nullptr);
    FinalizeWinForm();
    FormsTest::TearDown();
  }
  // Presses a key on a shown form; answers how often the service menu opened (it is closed at
  // once each time).
  int PressAndCount(int QtKey, Qt::KeyboardModifiers Mods) {
    int opened = 0;
    QTimer::singleShot(0, [&opened] {
      if (TQuorForm* menu = ServiceMenuForm()) {
        ++opened;
        EXPECT_EQ(menu->Caption(), "Service Menü");
        menu->SetModalResult(3);
      }
    });
    QKeyEvent e(QEvent::KeyPress, QtKey, Mods);
    QCoreApplication::sendEvent(page.Handle(), &e);
    QCoreApplication::processEvents();
    return opened;
  }
  TForm page{nullptr};
};

TEST_F(EventHubTest, F11OpensTheServiceMenuByThePresetOption) {
  page.Show();
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 1);
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::ShiftModifier), 0);
  SetServiceMenuShiftOption([] { return true; });
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 0);
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::ShiftModifier), 1);
  EXPECT_FALSE(EventObj()->InScreenPrint);
  EXPECT_EQ(ServiceMenuForm(), nullptr);
}

TEST_F(EventHubTest, MissingPresetsDoNotEndTheProgram) {
  page.Show();
  SetServiceMenuShiftOption([]() -> bool { throw EFileAccessError("no settings resource provider", 1); });
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 1) << "the option counts as off";
}

TEST_F(EventHubTest, F11DoesNothingDuringAFatalErrorOrAnOpenMenu) {
  page.Show();
  SetFatalErrorActive(true);
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 0);
  SetFatalErrorActive(false);
  EventObj()->InScreenPrint = true;
  EXPECT_EQ(PressAndCount(Qt::Key_F11, Qt::NoModifier), 0);
  EventObj()->InScreenPrint = false;
}

TEST_F(EventHubTest, SwallowedKeysNeverReachTheForm) {
  page.Show();
  int seen = 0;
  page.SetKeyPreview(true);
  page.OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++seen; };
  PressAndCount(Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier);
  PressAndCount(Qt::Key_F3, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(seen, 0);
  PressAndCount(Qt::Key_F2, Qt::NoModifier);
  EXPECT_EQ(seen, 1);
}

TEST_F(EventHubTest, ResumeRedrawWithoutProgramFormDoesNothing) {
  RegisterProgramForm(nullptr, nullptr);
  ResumeRedraw(nullptr, true);  // no form, no message processing, no crash
  SUCCEED();
}

TEST_F(EventHubTest, LegacyScanCodes) {
  struct Case {
    uint16_t key;
    TShiftState shift;
    bool sysUp;
    int16_t code;
  };
  const Case cases[] = {
      {VK_PRIOR, 0, false, 73},        {VK_NEXT, ssCtrl, false, 81},     {VK_DELETE, ssAlt, false, 83},
      {VK_F1, 0, false, 59},           {VK_F10, ssShift, false, 93},     {VK_F5, ssCtrl, false, 98},
      {VK_F2, ssAlt, false, 105},      {VK_F3, ssAlt | ssCtrl, false, 61}, {VK_F3, ssAlt | ssCtrl | ssShift, false, 86},
      {VK_F11, 0, false, 133},         {VK_F12, ssShift, false, 136},    {VK_F11, ssCtrl, false, 137},
      {VK_F12, ssAlt, false, 140},     {VK_F4, 0, true, 107},            {VK_RETURN, 0, true, 13},
      {VK_F10, 0, true, 0},            {'A', 0, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LegacyKeyCode(c.key, c.shift, c.sysUp), c.code) << c.key << " " << c.shift;
}

}  // namespace
}  // namespace quor
