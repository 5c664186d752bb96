/*
 * Checks the log of user actions and the masking of protected controls in it. An event passes from
 * the control through the log functions into the installed log, stamped by the installed clock,
 * and the control's content is replaced by PROTECTED if the control is registered or is a password
 * edit. Log, clock and control manager are shared global state, so the fixture sets them up and
 * undoes its changes after each test. The last test uses a manager of its own for registration and
 * screen areas.
 */
#include "forms/SRProtectedControls.h"

#include "FormsTestSupport.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

class ProtectedTest : public test::FormsTest {
 protected:
  void SetUp() override {
    test::FormsTest::SetUp();
    clock = std::make_shared<TManualClock>();
    // Whole days stand before the point and the fraction is the time of day, so .5 is noon.
    clock->SetNow(46369.5);  // 13.12.2026 12:00:00
    SetUiClock(clock);
    SetUserActionLog(&log);
  }
  void TearDown() override {
    // The log is a member of this fixture and was handed over by address, so it has to be detached
    // before the fixture is destroyed.
    SetUserActionLog(nullptr);
    SetUiClock(nullptr);
    for (TControl* c : registered) SRProtectedControlManager().UnregisterControl(c);
    test::FormsTest::TearDown();
  }
  // Remembers what it registers, so TearDown can take it out of the shared manager again.
  void Protect(TControl* c) {
    SRProtectedControlManager().RegisterControl(c);
    registered.push_back(c);
  }
  std::shared_ptr<TManualClock> clock;
  TUserActionLog log;
  std::vector<TControl*> registered;
};

TEST_F(ProtectedTest, EntriesNameFormControlContentEventAndClass) {
  TForm form(nullptr);
  form.SetName("fmMain");
  auto* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetName("btnOk");
  ok->SetCaption("OK");
  log.SetBaseText("User 3");
  LogControlEvent(ok, "Click");
  ASSERT_EQ(log.Lines().size(), 1u);
  // The newest entry is at index 0. After the time and base text come form, control, content,
  // event and class.
  EXPECT_EQ(log.Lines()[0], "13.12.2026 12:00:00 - User 3 / fmMain / btnOk / OK / Click / TButton");
  log.SetBaseText("");
  // Without a control the form, control and class parts are left out, separators included, and the
  // extra text does not appear.
  LogControlEventText(nullptr, "Start", "ignored");
  EXPECT_EQ(log.Lines()[0], "13.12.2026 12:00:00 - Start");
}

TEST_F(ProtectedTest, ProtectedContentIsMasked) {
  TForm form(nullptr);
  form.SetName("fmLogin");
  auto* name = new TEdit(&form);
  name->SetParent(&form);
  name->SetName("edName");
  name->SetText("Meier");
  auto* password = new TEdit(&form);
  password->SetParent(&form);
  password->SetName("edPassword");
  password->SetPasswordChar(u'*');
  password->SetText("geheim");
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetName("pnSecret");

  LogControlEvent(name, "Exit");
  // Skips the time stamp: 19 characters for date and time plus 3 for " - " make 22.
  EXPECT_EQ(log.Lines()[0].substr(22), "fmLogin / edName / Meier / Exit / TEdit");
  Protect(name);
  LogControlEvent(name, "Exit");
  EXPECT_EQ(log.Lines()[0].substr(22), "fmLogin / edName / PROTECTED / Exit / TEdit");
  // A password edit is protected without registration.
  LogControlEvent(password, "Exit");
  EXPECT_EQ(log.Lines()[0].substr(22), "fmLogin / edPassword / PROTECTED / Exit / TEdit");
  LogControlEvent(panel, "Resize");
  // A panel has no content to log, so that part is missing until the panel is registered; then
  // PROTECTED takes the place.
  EXPECT_EQ(log.Lines()[0].substr(22), "fmLogin / pnSecret / Resize / TPanel");
  Protect(panel);
  LogControlEventText(panel, "Resize", "200");
  // The given text 200 stands where the event name stood in the entry before.
  EXPECT_EQ(log.Lines()[0].substr(22), "fmLogin / pnSecret / PROTECTED / 200 / TPanel");
}

TEST_F(ProtectedTest, MainMenuItemsNameTheMenuOwnersForm) {
  TForm form(nullptr);
  form.SetName("fmMain");
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  // The menu is owned by the panel and not by the form, so finding fmMain takes a further step up
  // from the menu's owner.
  auto* menu = new TMainMenu(panel);
  auto* item = new TMenuItem(&form);
  item->SetName("miOpen");
  item->SetCaption("&Öffnen");
  menu->Items()->Add(item);
  LogControlEvent(item, "Click");
  EXPECT_EQ(log.Lines()[0].substr(22), "fmMain / miOpen / &Öffnen / Click / TMenuItem");
}

TEST_F(ProtectedTest, LogKeepsTheNewestThousandLines) {
  // 1001 entries, E0 to E1000, exceed the limit of 1000 by one, so the oldest, E0, drops out and
  // E1 becomes the last line.
  for (int i = 0; i < 1001; ++i) LogControlEventText(nullptr, "E" + std::to_string(i), {});
  ASSERT_EQ(log.Lines().size(), 1000u);
  EXPECT_EQ(log.Lines().front().substr(22), "E1000");
  EXPECT_EQ(log.Lines().back().substr(22), "E1");
  SetUserActionLog(nullptr);
  LogControlEvent(nullptr, "dropped");
  EXPECT_EQ(log.Lines().front().substr(22), "E1000");
}

TEST_F(ProtectedTest, RegistrationIsUniqueAndRectsFollowTheForm) {
  TSRProtectedControlManager m;
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* box = new TPanel(&form);
  box->SetParent(&form);
  box->SetBevelOuter(bvNone);
  box->SetBounds(20, 30, 200, 100);
  auto* inner = new TEdit(&form);
  inner->SetParent(box);
  inner->SetBounds(5, 6, 50, 20);
  TEdit outside(nullptr);
  // Of these four calls two count: the repeated control and the null pointer add nothing.
  m.RegisterControl(inner);
  m.RegisterControl(inner);
  m.RegisterControl(nullptr);
  m.RegisterControl(&outside);
  EXPECT_EQ(m.ProtectedFieldCount(), 2);
  m.UnregisterControl(box);  // never registered
  EXPECT_EQ(m.ProtectedFieldCount(), 2);
  // The edit's position is added to that of its panel: 20 + 5 = 25 and 30 + 6 = 36. The other
  // registered edit is not on this form and yields no rectangle.
  EXPECT_EQ(m.GetProtectedRects(&form), (std::vector<TRect>{Bounds(25, 36, 50, 20)}));
  m.RegisterForm(&form);
  // Once the form itself is registered, its whole client area replaces the single rectangles.
  EXPECT_EQ(m.GetProtectedRects(&form), (std::vector<TRect>{form.ClientRect()}));
  EXPECT_TRUE(m.IsProtectedControl(box));  // owned by a registered form
  EXPECT_THROW(m.GetProtectedRects(nullptr), EArgumentNilException);
  try {
    m.GetProtectedRects(nullptr);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Argument null: aForm");
  }
}

}  // namespace
}  // namespace quor
