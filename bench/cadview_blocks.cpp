// Drawings of nested blocks on every road that expands them: each reference expanded, the extent,
// a save with its head, an image read for painting and painted. One drawing per run, named by the
// first argument, so that the peak resident memory printed belongs to it:
//   facades   eight facades of 10 floors x 20 windows, casements of 89 entities, nested four
//             deep (288,000 placed entities, four-point rectangles and lines)
//   lines2m   twenty such facades with casements of 249 lines (2,000,000 placed entities)
//   doubling  blocks 30 deep that each place the next twice (2^30 lines unbounded)
//   hostile   a block of 1,000 four-point rectangles placed through 11 doubling levels
//             (2,048,000 rectangles, about 1 GB unbounded) from a drawing of under a megabyte
//   paving    a site plan of one level: 10,000 placements of a paving block of 60 rectangles
//             and 40 lines (1,000,000 placed entities)
//   spots     a survey of 400,000 spot heights, each a reference to a block of a text and a
//             cross of two lines (1,200,000 placed entities)
//   site      the twenty facades of lines2m in one block placed through one reference
//   pavingsite a paving site of 12,000 paving blocks in one block placed through one reference
//             (1,200,000 placed entities)
//   lines200k 200,000 lines in block LINES placed through one reference
// The second argument names one road (expand, extent, save, image, probe, read, preview; all but
// probe, read and preview when left out; probe: measure, save with the head, reopen the saved
// drawing and measure it, as one user session does, and tell whether the head equals the drawing
// reopened and whether it is whole, cut and told, or stopped by a failed allocation; read: the
// image read for painting, preview: the preview worker's reader job, each with such a verdict
// line, and read with what it held for each byte charged), the third
// the machine the bound is taken for: 8g, 4g or 2g (a PC of that memory with what such a PC has
// available; the address-space and control-group limits of this process stay), here, or
// unbounded (no bound: what a road holds for what it is charged). A fourth argument gives read,
// preview and previewpaint that many MB of address space beyond what the process holds when the
// job starts (the allocator's free room taken first); a fifth (start) sets that limit before the
// preview's worker starts.
// Prints the CPU and wall time of each road, what it placed or measured, the bound and the most the
// road held charged to it at once, whether the user was told of a cut (and the first message told), and the
// peak resident memory and address space so far.
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Basics.h"
#include "cad/CompCad.h"
#include "cadarchive/ReadCad.h"
#include "cad/paldef.h"
#include "cadview/PreviewWorker.h"
#include "cadview/QuorPreview.h"
#include "cadview/quorcad.h"
#include "platform/os/Streams.h"
#include "platform/ui/Forms.h"
#include "tests/cad/CadFixtures.h"

using namespace quor;

namespace {

tCadExtraEnt Rect4(double x0, double y0, double x1, double y1) {
  tCadExtraEnt e;
  e.SetKind(EX_POLYGON);
  e.polygon.startp = {x0, y0};
  e.polygon.poly = new tPolyPointList{{0, x1, y0, 0}, {0, x1, y1, 0}, {0, x0, y1, 0}, {0, x0, y0, 0}};
  return e;
}

void Ref(tCadArray& a, const std::string& name, double x, double y) {
  tCadExtraEnt e;
  e.SetKind(EX_BLOCKREF);
  e.blockref.blockbez.Set(name);
  e.blockref.blockins = {x, y};
  e.blockref.blockfakx = e.blockref.blockfaky = 1;
  tCadRealEnt h = cadtest::Extended();
  a.AddEnt(h, e);
}

void Block(tCompCad& top, const std::string& name, const std::function<void(tCadArray&)>& fill) {
  auto d = top.GetNewBlockEnts(nullptr);
  fill(*d);
  top.AddBlock(name, {0, 0}, std::move(d));
}

// The facade drawing of the tests: facades 32,000 apart, floors 3,000, windows 1,500; a window
// holds a frame rectangle and a sill line and places two casements. With oneBlock the facades lie
// in block SITE, which the drawing places once.
int64_t Facades(tCompCad& top, int facades, int casementEnts, bool rectangles, bool oneBlock = false) {
  Block(top, "CASEMENT", [&](tCadArray& d) {
    for (int i = 0; i < casementEnts; ++i) {
      const double y = 1400.0 * i / casementEnts;
      tCadRealEnt h = cadtest::Extended();
      tCadRealEnt l = cadtest::Line(0, y, 600, y);
      if (rectangles && i % 2 == 0)
        d.AddEnt(h, Rect4(0, y, 600, y + 10));
      else
        d.AddEnt(l, tCadExtraEnt{});
    }
  });
  Block(top, "WINDOW", [&](tCadArray& d) {
    tCadRealEnt h = cadtest::Extended();
    d.AddEnt(h, Rect4(0, 0, 1300, 1400));
    tCadRealEnt sill = cadtest::Line(-50, 0, 1350, 0);
    d.AddEnt(sill, tCadExtraEnt{});
    Ref(d, "CASEMENT", 0, 0);
    Ref(d, "CASEMENT", 650, 0);
  });
  Block(top, "FLOOR", [](tCadArray& d) {
    for (int w = 0; w < 20; ++w) Ref(d, "WINDOW", 1500.0 * w, 0);
  });
  Block(top, "FACADE", [](tCadArray& d) {
    for (int f = 0; f < 10; ++f) Ref(d, "FLOOR", 0, 3000.0 * f);
  });
  top.SetExtentValid(false);
  if (oneBlock) {
    Block(top, "SITE", [&](tCadArray& d) {
      for (int k = 0; k < facades; ++k) Ref(d, "FACADE", 32000.0 * k, 0);
    });
    Ref(top, "SITE", 0, 0);
  } else {
    for (int k = 0; k < facades; ++k) Ref(top, "FACADE", 32000.0 * k, 0);
  }
  return int64_t{facades} * 200 * (2 + 2 * casementEnts);
}

// Blocks B0..B<depth-1>, each placing the next twice; the last holds leaf. The drawing places B0.
int64_t Doubling(tCompCad& top, int depth, const std::function<void(tCadArray&)>& leaf, int64_t leafEnts) {
  for (int k = 0; k < depth; ++k) {
    Block(top, "B" + std::to_string(k), [&](tCadArray& d) {
      if (k + 1 < depth) {
        Ref(d, "B" + std::to_string(k + 1), 0, 0);
        Ref(d, "B" + std::to_string(k + 1), 1, 0);
      } else {
        leaf(d);
      }
    });
  }
  top.SetExtentValid(false);
  Ref(top, "B0", 0, 0);
  return (int64_t{1} << (depth - 1)) * leafEnts;
}

// The paving plan: a rows x 100 grid of placements 1,000 apart; the block spans 990 x 990. With
// oneBlock the grid lies in block SITE, which the drawing places once.
int64_t Paving(tCompCad& top, int rows = 100, bool oneBlock = false) {
  Block(top, "PAVER", [](tCadArray& d) {
    for (int i = 0; i < 60; ++i) {
      const double x = 16.5 * i;
      tCadRealEnt h = cadtest::Extended();
      d.AddEnt(h, Rect4(x, 0, x + 15, 990));
    }
    for (int i = 0; i < 40; ++i) {
      const double y = 24.75 * i;
      tCadRealEnt l = cadtest::Line(0, y, 990, y);
      d.AddEnt(l, tCadExtraEnt{});
    }
  });
  top.SetExtentValid(false);
  auto grid = [rows](tCadArray& d) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 100; ++c) Ref(d, "PAVER", 1000.0 * c, 1000.0 * r);
  };
  if (oneBlock) {
    Block(top, "SITE", grid);
    Ref(top, "SITE", 0, 0);
  } else {
    grid(top);
  }
  return int64_t{rows} * 100 * 100;
}

// The survey: 1,000 x 400 spot heights 10 apart; a spot is a cross of two lines and its height.
int64_t Spots(tCompCad& top) {
  Block(top, "SPOT", [](tCadArray& d) {
    tCadRealEnt a = cadtest::Line(-1, -1, 1, 1);
    d.AddEnt(a, tCadExtraEnt{});
    tCadRealEnt b = cadtest::Line(-1, 1, 1, -1);
    d.AddEnt(b, tCadExtraEnt{});
    tCadRealEnt h = cadtest::Extended();
    tCadExtraEnt t;
    t.SetKind(EX_TEXT);
    t.text.txtp = {1.5, 0.5};
    t.text.txtstr.Set("412.37");
    t.text.txtf_h = 0.5f;
    t.text.txtf_b = 0.3f;
    d.AddEnt(h, t);
  });
  top.SetExtentValid(false);
  for (int r = 0; r < 400; ++r)
    for (int c = 0; c < 1000; ++c) Ref(top, "SPOT", 10.0 * c, 10.0 * r);
  return 400000 * 3;
}

long RssMb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, rss = 0;
  in >> pages >> rss;
  return rss * 4 / 1024;
}

// The most resident memory since the last ResetPeak, in MB.
long HighWaterMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

long PeakMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// The most address space the process held so far (VmPeak), in MB.
long PeakAddressMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmPeak:", 0) == 0) return std::atol(line.c_str() + 7) / 1024;
  return -1;
}

// The address space the process holds now (VmSize), in MB.
long AddressMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) return std::atol(line.c_str() + 7) / 1024;
  return -1;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A preview panel on a shown form, drawing through its worker.
TQUORPreview* ShownPreview(TForm& Form) {
  Form.SetBounds(0, 0, 640, 480);
  auto* p = new TQUORPreview(&Form);
  p->SetParent(&Form);
  p->SetBounds(0, 0, 600, 440);
  Form.Show();
  QCoreApplication::processEvents();
  p->SetUseThread(true);
  return p;
}

// The panel's thread while the worker runs: its events handled, then a short sleep (a loop of
// processEvents alone would spin and take the worker's processor).
void WaitAMoment() {
  QCoreApplication::processEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Limits the address space to what the process holds now, takes the room the allocator has free
// (blocks of 64 KB down to 64 bytes until none is left), then raises the limit by marginMb: what
// follows has that much and no more. Undone by Unlimit.
std::vector<void*> gBallast;
void LimitFromHere(long marginMb) {
  gBallast.reserve(1 << 20);
  const long vm = AddressMb();
  rlimit r{static_cast<rlim_t>(vm) << 20, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &r);
  for (std::size_t size = 65536; size >= 64; size /= 4)
    while (gBallast.size() < gBallast.capacity())
      if (void* b = std::malloc(size)) gBallast.push_back(b); else break;
  r.rlim_cur = static_cast<rlim_t>(vm + marginMb) << 20;
  setrlimit(RLIMIT_AS, &r);
}
void Unlimit() {
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &none);
  for (void* b : gBallast) std::free(b);
  gBallast.clear();
}

int gTold = 0;
std::string gToldText;  // the first message the user was shown in a road
int gStopped = 0;       // roads that ended with an exception (out of memory)
double gSeconds = 0;    // wall time of the job measured

void Told(const std::string& text) {
  if (gTold++ == 0) gToldText = text;
}

// One operation in a budget of its own, as the road would open it.
void Road(const char* name, const std::function<std::string()>& run,
          tExpansionRoad kind = tExpansionRoad::Keeping) {
  const double c0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  gTold = 0;
  gToldText.clear();
  std::string what;
  int64_t bound = 0, charged = 0;
  try {
    tBlockExpansionBudget budget(kind);
    what = run();
    charged = tBlockExpansionBudget::Peak();  // what the road held charged at once
    bound = charged > 0 ? tBlockExpansionBudget::Bound() : 0;
  } catch (const std::exception& x) {
    Unlimit();  // the report below takes memory
    what = std::string("stopped: ") + x.what();
    ++gStopped;
  }
  Unlimit();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  %-15s %7.3f s cpu %7.3f s wall  peak %5ld MB vm %5ld MB  bound %5lld MB held %5lld MB  told %d  %s\n",
              name, CpuSeconds() - c0, s, PeakMb(), PeakAddressMb(), static_cast<long long>(bound >> 20),
              static_cast<long long>(charged >> 20), gTold, what.c_str());
  if (gTold) std::printf("    told: %s\n", gToldText.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string which = argc > 1 ? argv[1] : "facades";
  const std::string road = argc > 2 ? argv[2] : "all";
  const std::string machine = argc > 3 ? argv[3] : "here";
  // Physical memory as such a PC reports it, and what it has available with a desktop running.
  struct Pc {
    const char* name;
    int64_t physicalMb, availableMb;
  };
  for (const Pc& pc : {Pc{"8g", 7900, 4300}, Pc{"4g", 3900, 1700}, Pc{"2g", 1950, 650}})
    if (machine == pc.name)
      tBlockExpansionBudget::SetMemoryFacts([pc] {
        os::tMemoryFacts m = os::MemoryFacts();
        m.physical = pc.physicalMb << 20;
        m.available = pc.availableMb << 20;
        return m;
      });
  if (machine == "unbounded") tBlockExpansionBudget::SetDefaultBytes(int64_t{1} << 40);
  gToldText.reserve(4096);  // told under a limit: the record itself takes no memory
  SetInfoMessageHook([](const std::string& text, uint8_t) { Told(text); });
  SetReadCadMessageSink([](const std::string& text) { Told(text); });
  // The preview's road starts the program's application object itself.
  std::unique_ptr<QApplication> app;
  if (road != "preview") app = std::make_unique<QApplication>(argc, argv);
  InitializePalette();
  SetQuorCadDpi(96);

  tCompCad top("BENCH");
  int64_t placed = 0;
  if (which == "facades") {
    placed = Facades(top, 8, 89, true);
  } else if (which == "lines2m") {
    placed = Facades(top, 20, 249, false);
  } else if (which == "doubling") {
    placed = Doubling(top, 30, [](tCadArray& d) {
      tCadRealEnt l = cadtest::Line(0, 0, 1, 1);
      d.AddEnt(l, tCadExtraEnt{});
    }, 1);
  } else if (which == "hostile") {
    placed = Doubling(top, 12, [](tCadArray& d) {
      for (int i = 0; i < 1000; ++i) {
        tCadRealEnt h = cadtest::Extended();
        d.AddEnt(h, Rect4(i, 0, i + 0.5, 1));
      }
    }, 1000);
  } else if (which == "paving") {
    placed = Paving(top);
  } else if (which == "spots") {
    placed = Spots(top);
  } else if (which == "site") {
    placed = Facades(top, 20, 249, false, true);
  } else if (which == "pavingsite") {
    placed = Paving(top, 120, true);
  } else if (which == "lines200k") {
    Block(top, "LINES", [](tCadArray& d) {
      for (int i = 0; i < 200000; ++i) {
        tCadRealEnt l = cadtest::Line(0, i, 1000, i);
        d.AddEnt(l, tCadExtraEnt{});
      }
    });
    top.SetExtentValid(false);
    Ref(top, "LINES", 0, 0);
    placed = 200000;
  } else {
    std::fprintf(stderr, "unknown drawing %s\n", which.c_str());
    return 2;
  }
  // Written without a head (a head would measure the drawing) behind the head of version 4.
  std::vector<uint8_t> file(26, 0);
  const int32_t head[6] = {0, 0, 10000, 10000, 1, -4};
  std::memcpy(file.data(), head, sizeof head);
  const std::vector<uint8_t> body = cadtest::Save(top, false);
  file.insert(file.end(), body.begin(), body.end());
  std::printf("%s on %s: %lld placed entities unbounded, drawing of %zu bytes\n", which.c_str(), machine.c_str(),
              static_cast<long long>(placed), file.size());
  auto wanted = [&](const char* r) {
    return (road == "all" && std::strcmp(r, "probe") != 0 && std::strcmp(r, "read") != 0 &&
            std::strcmp(r, "preview") != 0 && std::strcmp(r, "previewpaint") != 0 && std::strcmp(r, "parts") != 0) ||
           road == r;
  };
  // What a road told: a damaged drawing, a cut, or nothing.
  auto toldVerdict = [&](bool whole) -> const char* {
    if (gToldText.find("Ungültige Zeichnung") != std::string::npos) return "INVALID";
    if (gStopped) return "STOPPED";
    if (gTold) return gToldText.find("wird nicht ganz gezeigt") != std::string::npos ? "cut" : "TOLD";
    return whole ? "whole" : "PARTIAL";
  };
  const os::tMemoryFacts facts = os::MemoryFacts();
  std::printf("  start: peak %ld MB vm %ld MB; room: available %lld MB, address space %lld MB, group %lld MB; "
              "bound measuring %lld MB, keeping %lld MB\n",
              PeakMb(), PeakAddressMb(), static_cast<long long>(facts.available >> 20),
              static_cast<long long>(facts.addressSpaceLeft >> 20), static_cast<long long>(facts.groupLeft >> 20),
              static_cast<long long>(tBlockExpansionBudget::DefaultBytes(tExpansionRoad::Measuring) >> 20),
              static_cast<long long>(tBlockExpansionBudget::DefaultBytes() >> 20));

  if (wanted("probe")) {
    // One user session on the drawing: its extent, a save with the head, the saved file reopened
    // and measured again. Each is an operation with a budget of its own, as in the program.
    tCADRealHead measured, reopened;
    std::vector<uint8_t> saved;
    int told = 0;
    Road("measure", [&] {
      top.SetExtentValid(false);
      top.GetExtent(measured);
      return std::to_string(measured.Anzahl) + " counted";
    }, tExpansionRoad::Measuring);
    told += gTold;
    Road("save with head", [&] {
      top.SetExtentValid(false);
      saved = cadtest::Save(top, true);
      return std::to_string(saved.size()) + " bytes";
    }, tExpansionRoad::Measuring);
    told += gTold;
    tCADRealHead head = *top.GetHead();
    Road("reopen", [&] {
      tCompCad again("REOPENED");
      cadtest::Load(again, saved);
      again.SetExtentValid(false);
      again.GetExtent(reopened);
      return std::to_string(again.GetSize()) + " entities";
    }, tExpansionRoad::Measuring);
    told += gTold;
    auto same = [](const tCADRealHead& a, const tCADRealHead& b) {
      return a.Min_X == b.Min_X && a.Max_X == b.Max_X && a.Min_Y == b.Min_Y && a.Max_Y == b.Max_Y;
    };
    // A cut is told; none told and no road stopped, every reference was placed whole.
    const bool valid = head.Min_X <= head.Max_X && head.Min_Y <= head.Max_Y &&
                       !(head.Min_X == 0 && head.Max_X == 0 && head.Min_Y == 0 && head.Max_Y == 0);
    const char* verdict = gStopped ? "STOPPED" : told ? "cut" : valid ? "whole" : "EMPTY";
    std::printf("RESULT %s: %s, head %s the drawing reopened (x %.0f .. %.0f, y %.0f .. %.0f), told %d, "
                "peak %ld MB vm %ld MB\n",
                which.c_str(), verdict, same(head, reopened) ? "equals" : "DIFFERS FROM", head.Min_X,
                head.Max_X, head.Min_Y, head.Max_Y, told, PeakMb(), PeakAddressMb());
    return 0;
  }

  if (wanted("read")) {
    // The image read for painting, as a list view reads a drawing to show it.
    top.Clear();  // the drawing lives on as the file's bytes only
    top.ClearBlocks();
    ResetPeak();
    const long before = RssMb();
    int64_t got = 0, charged = 0;
    const long margin = argc > 4 ? std::atol(argv[4]) : -1;
    {
      TQuorIMG img;
      // The caller's stream of the drawing, made before the limit.
      os::TMemoryStream m;
      m.Write(file.data(), static_cast<int32_t>(file.size()));
      m.SetPosition(0);
      // With a margin: the read has that much address space beyond what the process holds now.
      if (margin >= 0) LimitFromHere(margin);
      const auto t0 = std::chrono::steady_clock::now();
      Road("read", [&] {
        img.LoadFromStream(m);
        got = img.Image() ? img.Image()->ca.GetSize() : 0;
        charged = tBlockExpansionBudget::Peak();
        return std::to_string(got) + " entities";
      });
      gSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      Unlimit();
    }
    const long held = HighWaterMb() - before;
    std::printf("RESULT %s read: %s, %lld of %lld entities, told %d%s%s, peak %ld MB vm %ld MB, held %ld MB for %lld MB "
                "charged (%.1f a byte), %.2f s\n",
                which.c_str(), toldVerdict(got >= placed), static_cast<long long>(got), static_cast<long long>(placed),
                gTold, gTold ? ": " : "", gToldText.c_str(), PeakMb(), PeakAddressMb(), held,
                static_cast<long long>(charged >> 20), charged > 0 ? static_cast<double>(held << 20) / charged : 0.0, gSeconds);
    return 0;
  }
  if (wanted("parts")) {
    // The image road's holdings part by part, in the allocator's figures: the stream's copy of the
    // file, the reader opened, the reader at its first entity (the block definitions read and the
    // first reference's compound, which is what is charged), the most in use while the image
    // fills, the image once the reader is gone.
    top.Clear();
    top.ClearBlocks();
    malloc_trim(0);
    auto inUse = [] {
      const struct mallinfo2 mi = mallinfo2();
      return static_cast<double>(mi.uordblks + mi.hblkhd) / 1048576.0;
    };
    const double m0 = inUse();
    os::TMemoryStream m;
    m.Write(file.data(), static_cast<int32_t>(file.size()));
    m.SetPosition(0);
    const double m1 = inUse();
    TQuorIMG img;
    double opened = 0, first = -1, most = 0, image = 0;
    int64_t charged = 0, atFirst = 0, got = 0;
    {
      auto rc = std::make_unique<tReadCAD>();
      rc->SetReportOpenErrors(false);
      rc->OpenStream(&m, false);
      opened = inUse();
      rc->DisplayMask = -1;
      rc->SetOptions(true, false, false, true, true, false, false, true, !img.IgnoreAnonymousUserBlocks, false, false);
      Road("parts", [&] {
        img.LoadEntities([&](tCadRealEnt& e, tCadExtraEnt& ex) {
          if (!rc->GetNext(e, ex)) return false;
          if (e.typ == CAD_EXTENDED) CopyCadEntData(e, ex, false);
          if (first < 0) {
            first = inUse();
            atFirst = tBlockExpansionBudget::Charged();
          }
          if ((++got & 4095) == 0) most = std::max(most, inUse());
          return true;
        }, [&] { return rc->CutAtFailedAllocation(); });
        most = std::max(most, inUse());
        charged = tBlockExpansionBudget::Peak();
        rc.reset();
        image = inUse();
        return std::to_string(img.Image()->ca.GetSize()) + " entities";
      });
    }
    std::printf("PARTS %s: stream %.1f MB, reader opened %.1f MB, at the first entity %.1f MB (charged then %.1f MB), "
                "most in use %.1f MB, image alone %.1f MB; charged %.1f MB; held at most %.1f MB = %.1f a charged byte\n",
                which.c_str(), m1 - m0, opened - m1, first - opened, static_cast<double>(atFirst) / 1048576.0,
                most - m0, image - m1, static_cast<double>(charged) / 1048576.0, most - m0,
                charged > 0 ? (most - m0) * 1048576.0 / static_cast<double>(charged) : 0.0);
    return 0;
  }
  if (wanted("previewpaint")) {
    // The preview worker painting a drawing read beforehand, under an address-space limit set
    // right before: what it held when the job started plus the fourth argument in MB.
    top.Clear();
    TApplication::Initialize();
    auto img = std::make_unique<TQuorIMG>();
    {
      os::TMemoryStream m;
      m.Write(file.data(), static_cast<int32_t>(file.size()));
      m.SetPosition(0);
      img->LoadFromStream(m);
    }
    const int64_t got = img->Image()->ca.GetSize();
    const long margin = argc > 4 ? std::atol(argv[4]) : -1;
    gTold = 0;
    gToldText.clear();
    uint64_t failed = 0, run = 0;
    bool painted = false;
    {
      TForm form(nullptr);
      TQUORPreview* p = ShownPreview(form);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      // The paint has margin MB of address space beyond what the process held when the job started.
      if (margin >= 0) p->Worker()->SetAfterTakeHook([margin] { LimitFromHere(margin); });
      const auto t0 = std::chrono::steady_clock::now();
      p->SetCad(std::move(img), -1, false);
      while (!p->Worker()->Idle()) WaitAMoment();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      gSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      Unlimit();
      failed = p->Worker()->JobsFailed();
      run = p->Worker()->JobsRun();
      // Anything drawn in the panel besides its background.
      const QImage shot = p->Handle()->grab().toImage();
      for (int y = 0; y < shot.height() && !painted; ++y)
        for (int x = 0; x < shot.width() && !painted; ++x) painted = shot.pixel(x, y) != shot.pixel(0, 0);
      p->SetUseThread(false);
    }
    TPreviewWorker::WaitForStoppedWorkers();
    const char* verdict = failed ? "FAILED" : run == 0 ? "NOT RUN" : toldVerdict(true);
    std::printf("RESULT %s previewpaint: %s, %lld entities read, %llu jobs run, %llu failed, %s, told %d%s%s, "
                "peak %ld MB vm %ld MB, %.2f s\n",
                which.c_str(), verdict, static_cast<long long>(got), static_cast<unsigned long long>(run),
                static_cast<unsigned long long>(failed), painted ? "a picture shown" : "NO PICTURE", gTold,
                gTold ? ": " : "", gToldText.c_str(), PeakMb(), PeakAddressMb(), gSeconds);
    return 0;
  }
  if (wanted("preview")) {
    // The preview worker's reader job on the drawing of an article key.
    top.Clear();
    TApplication::Initialize();
    SetArticleStreamProvider([&](const std::string&) -> std::unique_ptr<os::TStream> {
      auto s = std::make_unique<os::TMemoryStream>();
      s->Write(file.data(), static_cast<int32_t>(file.size()));
      s->SetPosition(0);
      return s;
    });
    gTold = 0;
    gToldText.clear();
    uint64_t failed = 0, run = 0;
    const long margin = argc > 4 ? std::atol(argv[4]) : -1;
    bool painted = false;
    {
      TForm form(nullptr);
      // A fifth argument: the address space is limited from the program's start (the worker's
      // thread must start under it).
      if (margin >= 0 && argc > 5) LimitFromHere(margin);
      TQUORPreview* p = ShownPreview(form);
      p->OnWorkerMessage = [](const std::string& text) { Told(text); };
      // With a margin: the job has that much address space beyond what the process held when it started.
      if (margin >= 0 && argc <= 5 && p->Worker()) p->Worker()->SetAfterTakeHook([margin] { LimitFromHere(margin); });
      const auto t0 = std::chrono::steady_clock::now();
      p->SetCadNummer("PLAN", "");
      while (p->Worker() && !p->Worker()->Idle()) WaitAMoment();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      gSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      Unlimit();
      if (p->Worker()) {
        failed = p->Worker()->JobsFailed();
        run = p->Worker()->JobsRun();
      } else {
        run = 1;
      }
      const QImage shot = p->GetImage().Picture().ToImage();
      for (int y = 0; y < shot.height() && !painted; ++y)
        for (int x = 0; x < shot.width() && !painted; ++x) painted = shot.pixel(x, y) != shot.pixel(0, 0);
      // A cut that found no memory to be told is told once memory is back (a later try).
      for (int i = 0; i < 400 && gTold == 0 && (failed || !painted); ++i) WaitAMoment();
      p->SetUseThread(false);
    }
    TPreviewWorker::WaitForStoppedWorkers();
    SetArticleStreamProvider(nullptr);
    // A job that failed is fine when it was told as a cut.
    const char* verdict = run == 0 ? "NOT RUN" : failed && !gTold ? "FAILED" : toldVerdict(painted);
    std::printf("RESULT %s preview: %s, %llu jobs run, %llu failed, %s, told %d%s%s, peak %ld MB vm %ld MB, %.2f s\n",
                which.c_str(), verdict, static_cast<unsigned long long>(run), static_cast<unsigned long long>(failed),
                painted ? "a picture shown" : "NO PICTURE", gTold, gTold ? ": " : "", gToldText.c_str(), PeakMb(),
                PeakAddressMb(), gSeconds);
    return 0;
  }
  if (wanted("expand"))
    Road("expand", [&] {
      int64_t n = 0;
      for (int32_t i = 1; i <= top.GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        top.GetEntEx(i, h, e);
        auto r = ExpandBlockReference(top, h, e, true);
        n += r ? r->GetSize() : 0;
      }
      return std::to_string(n) + " placed";
    });
  if (wanted("extent"))
    Road("extent", [&] {
      top.SetExtentValid(false);
      tCADRealHead x;
      top.GetExtent(x);
      return "x " + std::to_string(x.Min_X) + " .. " + std::to_string(x.Max_X) + ", y " + std::to_string(x.Min_Y) +
             " .. " + std::to_string(x.Max_Y);
    }, tExpansionRoad::Measuring);
  if (wanted("save"))
    Road("save with head", [&] {
      top.SetExtentValid(false);
      os::TMemoryStream m;
      top.SaveToStream(m, true);
      // The head written holds the extent the save measured (in 1/10000 units, when they fit).
      const tCADRealHead& x = *top.GetHead();
      return "head x " + std::to_string(x.Min_X) + " .. " + std::to_string(x.Max_X) + ", y " +
             std::to_string(x.Min_Y) + " .. " + std::to_string(x.Max_Y) + ", " +
             std::to_string(m.Size()) + " bytes";
    }, tExpansionRoad::Measuring);
  if (wanted("image")) {
    TQuorIMG img;
    Road("image", [&] {
      os::TMemoryStream m;
      m.Write(file.data(), static_cast<int32_t>(file.size()));
      m.SetPosition(0);
      img.LoadFromStream(m);
      return std::to_string(img.Image()->ca.GetSize()) + " entities";
    });
    Road("paint", [&] {
      TBitmap bmp(1920, 1080);
      img.Draw(bmp.Canvas(), Rect(0, 0, 1920, 1080));
      return std::string("1920 x 1080");
    });
  }
  return 0;
}
