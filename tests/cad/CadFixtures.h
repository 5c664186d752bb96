#pragma once
// Drawings built by code for the drawing-model tests.
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cad/CadArray.h"
#include "cad/CadText.h"
#include "cad/CompCad.h"
#include "platform/os/Streams.h"

namespace quor::cadtest {

inline tCadRealEnt Line(double x0, double y0, double x1, double y1) {
    tCadRealEnt h;
    InitCadEnt(h, CAD_LINE, 3, 1);
    h.p0 = {x0, y0};
    h.p1 = {x1, y1};
    return h;
}

inline tCadRealEnt Extended() {
    tCadRealEnt h;
    InitCadEnt(h, CAD_EXTENDED, 3, 5);
    h.block = 7;
    h.layer = 2;
    return h;
}

inline std::unique_ptr<os::TMemoryStream> Bytes(const std::string& s) {
    auto m = std::make_unique<os::TMemoryStream>();
    m->Write(s.data(), static_cast<int32_t>(s.size()));
    m->SetPosition(0);
    return m;
}

inline tPolyPointList* Points(int n, double shift) {
    auto* l = new tPolyPointList;
    for (int i = 0; i < n; ++i) l->push_back({static_cast<uint8_t>(i % 2 ? 3 : 0), i + shift, 2 * i + shift, i % 2 ? 0.5 : 0});
    return l;
}

// One entity of every extended kind, with every attachment the stream carries.
inline void AddEveryExtendedKind(tCadArray& a) {
    for (uint8_t k = 0; k <= EX_MAXKIND; ++k) {
        if (k == EX_NONE) continue;
        tCadRealEnt h = Extended();
        h.p0 = {double(k), -double(k)};
        tCadExtraEnt e;
        e.SetKind(k);
        e.col = 5;
        e.namingid = 1000 + k;
        switch (k) {
            case EX_TEXT: case EX_NAMEDTEXT:
                e.text.txtp = {1, 2};
                e.text.txtstr.Set("Text \xC3\xA4");
                e.text.txtf_h = 2.5f;
                e.text.namedp = {3, 4};
                break;
            case EX_BIGTEXT:
                e.text.txtp = {5, 6};
                e.text.bigtext = new tcadtext(0, 12, false);
                e.text.bigtext->SetText(std::string(300, 'x') + "\r\nzweite Zeile");
                break;
            case EX_POLYGON:
                e.polygon.startp = {0, 0};
                e.polygon.poly = Points(5, 0.25);
                e.polygon.filltype = 36;
                e.polygon.filldist = 2;
                e.polygon.framename.Set("Rahmen");
                e.polygon.TextureReference = new TCADTextureReference("holz", {-1, -2}, 30, 1);
                break;
            case EX_POLYOUTLINE:
                e.polygon.startp = {1, 1};
                e.polygon.poly = Points(3, 1.5);
                break;
            case EX_LABEL:
                e.label.labelp = {7, 8};
                e.label.labeltxt.Set("Pos 1\rPos 2");
                e.label.labelline.l = {{1, 1}, {2, 2}};
                break;
            case EX_AREA:
                e.area.berp = {9, 9};
                e.area.ber_b = 20;
                e.area.ber_h = 10;
                e.area.bertyp = TBereichTyp::bereich_png;
                e.area.berblob = Bytes("\x89PNG area data").release();
                break;
            case EX_BLOCKREF: {
                auto& b = e.blockref;
                b.blockins = {10, 20};
                b.blockbez.Set("FENSTER");
                b.blockfakx = b.blockfaky = 1;
                b.xdataents = new tCadArray("XDATAENTS");
                tCadRealEnt l = Line(0, 0, 1, 1);
                b.xdataents->AddEnt(l, tCadExtraEnt{});
                tCadRealEnt nested = Extended();
                tCadExtraEnt ne;
                ne.SetKind(EX_POLYOUTLINE);
                ne.polygon.poly = Points(2, 3);
                b.xdataents->AddEnt(nested, ne);
                b.xdatalongs = new tXDataLongs{42, -7};
                b.xdatadoubs = new tXDataDoubles{1.5};
                b.xdatabools = new tXDataBools{1, 0};
                b.xdatastrings = new tXDataStrings{"alpha", "beta"};
                b.xdata = new tXDataList;
                tCadXDataEntry x;
                x.name.Set("WIDTH");
                x.kind = 3;
                x.index = 1;
                b.xdata->push_back(x);
                x.name.Set("NAME");
                x.kind = 0;
                x.index = 2;
                b.xdata->push_back(x);
                break;
            }
            case EX_FILM:
                e.film.fstart = {4, 4};
                e.film.finfo = Points(4, 4);
                e.film.FolienTyp = TFolienTyp::ft_putz;
                break;
            case EX_SIMPLIFICATION:
                e.SimplificationInfo.SimplifiedWithVersion.Version = 2;
                e.SimplificationInfo.IsOk = true;
                break;
            case EX_ELEVATION:
                e.Elevation.fName.Set("Ansicht");
                e.Elevation.fScale = 0.5f;
                break;
            case EX_CROSSSECTION:
                e.CrossSection.fElevationName.Set("Schnitt");
                e.CrossSection.fCuttingLine.fEndPosition = TVector3D::Create(5, 5, 0);
                break;
            default:  // dimensions
                e.dimension.lin1b = {0, 0};
                e.dimension.lin2b = {10, 0};
                e.dimension.bemp = {5, 2};
                e.dimension.bemlage = 1;
                e.dimension.bemastr.Set("1000");
                break;
        }
        a.AddEnt(h, e);
    }
    a.Textures().AddTexture(std::make_shared<TCADTexture>(Bytes("JPEGDATA"), 96, 3, "holz"));
    a.Strings().push_back("first string");
}

inline std::vector<uint8_t> Save(tCadArray& a, bool withHead = true) {
    os::TMemoryStream m;
    a.SaveToStream(m, withHead);
    return m.Bytes();
}

// The seed drawings of the drawing fuzz targets, written into dir: every extended kind with its
// attachments, and lines with a block and a reference to it.
inline void WriteSeedDrawings(const std::string& dir) {
    auto write = [&dir](const std::string& name, tCadArray& drawing) {
        const auto bytes = Save(drawing);
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    tCadArray every("SEED");
    AddEveryExtendedKind(every);
    write("every-kind.cad", every);
    tCadArray lines("SEED");
    for (int i = 0; i < 4; ++i) {
        tCadRealEnt l = Line(i, i, i + 1, i * 2);
        lines.AddEnt(l, tCadExtraEnt{});
    }
    auto block = std::make_unique<tCadArray>("B");
    tCadRealEnt bl = Line(0, 0, 1, 1);
    block->AddEnt(bl, tCadExtraEnt{});
    lines.AddBlock("B", {1, 1}, std::move(block));
    tCadRealEnt ref = Extended();
    tCadExtraEnt re;
    re.SetKind(EX_BLOCKREF);
    re.blockref.blockbez.Set("B");
    re.blockref.blockfakx = re.blockref.blockfaky = 1;
    lines.AddEnt(ref, re);
    write("lines-and-block.cad", lines);
}

inline int32_t Load(tCadArray& a, const std::vector<uint8_t>& bytes) {
    os::TMemoryStream m;
    if (!bytes.empty()) m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    return a.LoadFromStream(m);
}

// A reference to block name at (x, y), factors 1, no turn.
inline void AddBlockRef(tCadArray& a, const std::string& name, double x, double y = 0) {
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.blockbez.Set(name);
    e.blockref.blockins = {x, y};
    e.blockref.blockfakx = e.blockref.blockfaky = 1;
    tCadRealEnt h = Extended();
    a.AddEnt(h, e);
}

// A reference to block "B0" of top; blocks B0 .. B<depth - 1> each hold a line and place the next
// block twice, so that the reference expands to 2^depth lines. leaf, when given, goes into the last.
inline void AddDoublingBlocks(tCompCad& top, int depth, const tCadExtraEnt* leaf = nullptr) {
    for (int k = 0; k < depth; ++k) {
        auto d = top.GetNewBlockEnts(nullptr);
        tCadRealEnt l = Line(0, 0, 1, 1);
        d->AddEnt(l, tCadExtraEnt{});
        if (k + 1 < depth) {
            AddBlockRef(*d, "B" + std::to_string(k + 1), 0);
            AddBlockRef(*d, "B" + std::to_string(k + 1), 1);
        } else if (leaf) {
            tCadRealEnt h = Extended();
            tCadExtraEnt e = *leaf;
            CopyCadEntData(h, e, false);
            d->AddEnt(h, e);
        }
        top.AddBlock("B" + std::to_string(k), {0, 0}, std::move(d));
    }
    top.SetExtentValid(false);  // measured when asked, not while the reference is added
    AddBlockRef(top, "B0", 0);
}

// While alive, scopes opened without a budget (measuring, saving, reading) get bytes.
class SmallBlockBudget {
public:
    explicit SmallBlockBudget(int64_t bytes) : fPrevious(tBlockExpansionBudget::SetDefaultBytes(bytes)) {}
    ~SmallBlockBudget() { tBlockExpansionBudget::SetDefaultBytes(fPrevious); }
    SmallBlockBudget(const SmallBlockBudget&) = delete;
    SmallBlockBudget& operator=(const SmallBlockBudget&) = delete;

private:
    int64_t fPrevious;
};

// Block "L" of top holds n lines from (0, 0) to (1, 1); a reference to it is placed at each x.
inline void AddLineBlockRefs(tCompCad& top, int n, const std::vector<double>& xs) {
    auto d = top.GetNewBlockEnts(nullptr);
    for (int i = 0; i < n; ++i) {
        tCadRealEnt l = Line(0, 0, 1, 1);
        d->AddEnt(l, tCadExtraEnt{});
    }
    top.AddBlock("L", {0, 0}, std::move(d));
    top.SetExtentValid(false);
    for (double x : xs) AddBlockRef(top, "L", x);
}

// A closed four-point polygon: the rectangle (x0, y0)-(x1, y1).
inline tCadExtraEnt RectanglePolygon(double x0, double y0, double x1, double y1) {
    tCadExtraEnt e;
    e.SetKind(EX_POLYGON);
    e.polygon.startp = {x0, y0};
    e.polygon.poly = new tPolyPointList{{0, x1, y0, 0}, {0, x1, y1, 0}, {0, x0, y1, 0}, {0, x0, y0, 0}};
    return e;
}

// Facades side by side, each of floors x windows windows nested four deep: the drawing places
// "FACADE" blocks 32,000 apart; a facade places "FLOOR" 3,000 apart upwards, a floor "WINDOW"
// 1,500 apart, a window holds its frame (a rectangle and a sill line) and places "CASEMENT" at
// 0 and 650; a casement holds casementEnts entities 600 x 1,400 in size, four-point rectangles
// and lines by turns. A window places 2 + 2 * casementEnts entities; 10 floors of 20 windows with
// casements of 89 place 36,000 a facade.
struct tFacadeDrawing {
    int64_t placed;  // entities the drawing places
    double maxX;     // right edge of its extent
};
inline tFacadeDrawing AddFacades(tCompCad& top, int facades, int floors, int windows, int casementEnts) {
    auto block = [&](const std::string& name, const std::function<void(tCadArray&)>& fill) {
        auto d = top.GetNewBlockEnts(nullptr);
        fill(*d);
        top.AddBlock(name, {0, 0}, std::move(d));
    };
    block("CASEMENT", [&](tCadArray& d) {
        for (int i = 0; i < casementEnts; ++i) {
            const double y = 1400.0 * i / casementEnts;
            if (i % 2 == 0) {
                tCadRealEnt h = Extended();
                d.AddEnt(h, RectanglePolygon(0, y, 600, y + 10));
            } else {
                tCadRealEnt l = Line(0, y, 600, y);
                d.AddEnt(l, tCadExtraEnt{});
            }
        }
    });
    block("WINDOW", [&](tCadArray& d) {
        tCadRealEnt h = Extended();
        d.AddEnt(h, RectanglePolygon(0, 0, 1300, 1400));
        tCadRealEnt sill = Line(-50, 0, 1350, 0);
        d.AddEnt(sill, tCadExtraEnt{});
        AddBlockRef(d, "CASEMENT", 0);
        AddBlockRef(d, "CASEMENT", 650);
    });
    block("FLOOR", [&](tCadArray& d) {
        for (int w = 0; w < windows; ++w) AddBlockRef(d, "WINDOW", 1500.0 * w);
    });
    block("FACADE", [&](tCadArray& d) {
        for (int f = 0; f < floors; ++f) AddBlockRef(d, "FLOOR", 0, 3000.0 * f);
    });
    top.SetExtentValid(false);
    for (int k = 0; k < facades; ++k) AddBlockRef(top, "FACADE", 32000.0 * k);
    return {int64_t{facades} * floors * windows * (2 + 2 * casementEnts),
            32000.0 * (facades - 1) + 1500.0 * (windows - 1) + 1350};
}

}  // namespace quor::cadtest
