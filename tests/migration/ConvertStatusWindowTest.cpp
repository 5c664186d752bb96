// Record-file conversions shown in the framework's progress window through the master-data
// layer's progress seam.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "forms/FormsTestSupport.h"
#include "forms/WinStatus.h"
#include "masterdata/st_base.h"
#include "migration/ConvertStatusWindow.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Goes through the forms Screen lists at this moment and gives back the first progress window, or
// nullptr when none is open. The tests read nullptr as proof that the window has been freed.
TfmStatus* OpenStatusForm() {
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (auto* f = dynamic_cast<TfmStatus*>(Screen->Forms(i))) return f;
  return nullptr;
}

// What the progress window looked like while a record was converted.
struct Seen {
  bool window = false;
  bool visible = false;
  bool onTop = false;
  std::string text1;
  int bar = -1;
};

// A file whose old format is converted record by record; it notes the window at each record.
class WatchedFile : public tStammFile {
 public:
  WatchedFile(const std::string& path, int32_t rsize) : tStammFile(path, "NEW.DAT", rsize) {
    AddOldFormat("OLD.DAT", 1, "tOld");
  }
  // The base class converts the record first and the window is looked at afterwards, so last ends
  // up with the state at the final record. If no window is open, last falls back to its defaults
  // and window is false.
  void ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& Info,
                     int32_t indexInFile) override {
    tStammFile::ConvertAltNeu(AltF, NeuF, Alt, Neu, Info, indexInFile);
    if (TfmStatus* f = OpenStatusForm())
      last = {true, f->Visible(), f->StayOnTop(), f->Label1->Caption(), f->ProgressBar->Position()};
    else
      last = {};
  }
  Seen last;
};

class ConvertStatusWindowTest : public test::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    // Every tick asked for is a second later, so an automatic show would not wait.
    SetWinStatusClock({[this] { return tick += 1000; }, nullptr});
    InstallConvertStatusWindow();
    StatusTextListener = [this](const std::string& t) { lines.push_back(t); };
  }
  // The listener and the clock both capture this fixture, so they are taken out before it goes
  // away.
  void TearDown() override {
    StatusTextListener = nullptr;
    SetStammConvertStatusProvider(nullptr);
    SetWinStatusClock({});
    FormsTest::TearDown();
  }
  std::string Dir() const { return tmp.Path().string() + "/"; }
  std::atomic<uint32_t> tick{0};
  std::vector<std::string> lines;
  test::TempDir tmp;
};

TEST_F(ConvertStatusWindowTest, SmallUpgradeOnOpenReportsToAHiddenWindow) {
  // Three one-byte records become three of 8 bytes, a target of only 24 bytes.
  tmp.Write("OLD.DAT", std::string(3, '\x01'));
  {
    WatchedFile f(Dir(), 8);
    EXPECT_EQ(f.GetSize(), 3);
    EXPECT_TRUE(f.last.window) << "the conversion ran under a progress window";
    EXPECT_FALSE(f.last.visible) << "small targets do not show it";
    EXPECT_TRUE(f.last.onTop);
    EXPECT_EQ(f.last.text1, "Konvertiere Datenbank...");
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Konvertiere Datenbank... OLD.DAT > NEW.DAT"), lines.end());
  EXPECT_EQ(OpenStatusForm(), nullptr) << "the window is freed after the conversion";
}

TEST_F(ConvertStatusWindowTest, LargeConversionShowsTheWindowAndFillsTheBar) {
  // 160 records of 65536 bytes are exactly 10 MiB (10,485,760 bytes); the 161st takes the target
  // to 10,551,296.
  constexpr int32_t kRecord = 65536;
  constexpr int32_t kCount = 161;  // just above 10 MiB
  tmp.Write("OLD.DAT", std::string(kCount, '\x02'));
  WatchedFile f(Dir(), kRecord);
  auto status = CreateStammConvertStatus();
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(f.DoConvertFormat(f.OldFormatList()->at(0), f.GetCurrentFormat(), status.get(), false));
  EXPECT_TRUE(f.last.visible);
  EXPECT_EQ(f.last.bar, 100) << "the last record fills the bar";
  // The window belongs to the status object, so releasing that object must remove the form from
  // Screen.
  status.reset();
  EXPECT_EQ(OpenStatusForm(), nullptr);
  EXPECT_EQ(fs::file_size(tmp / "NEW.DAT"), static_cast<uintmax_t>(kRecord) * kCount);
}

TEST_F(ConvertStatusWindowTest, OtherThreadsGetNoWindow) {
  bool made = true;
  // made starts as true, so the check below passes only if the thread really got nullptr. The join
  // comes before the read, which makes a lock unnecessary.
  std::thread([&] { made = CreateStammConvertStatus() != nullptr; }).join();
  EXPECT_FALSE(made);
  // The same call on the test's own thread does give a status, so the refusal depends on the
  // calling thread.
  EXPECT_NE(CreateStammConvertStatus(), nullptr);
}

}  // namespace
}  // namespace quor
