/*
 * Stores geometric steps in a fixed array and replays them in order on drawing entities. The Add
 * methods fill the array through AddStep, and append = false starts a new chain. ApplyToEnts runs
 * ApplyToEnt for each entity, which reads a copy, passes it through ApplyTransformChain and writes
 * it back. The chain clears cached boxes, sends the entity through ApplyStep once per step and
 * then tidies the extended record. ApplyStep handles the basic kinds itself and hands extended
 * ones to ApplyExtended. Both move coordinates through PointOp, so what differs per kind is mainly
 * the treatment of angles, sizes and signs.
 */
#include "cad/UtilCompCad.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/Basics.Routines.h"
#include "base/Quor.Math.h"
#include "cad/CAD.Routines.h"
#include "cad/CadFatal.h"
#include "cad/PolyInfo.h"
#include "cad/CadGeometry.h"
#include "cad/CadText.h"

namespace quor {

namespace {

constexpr double cDegToRad = 0.0174532925199433;
constexpr double cHalfPi = 1.570796326794897;
constexpr double cTwoPi = 2 * cPi;

// The turning angle of a turning step: positive turns clockwise.
double TurnAngle(const tCadFunc& f) {
    // Any kind other than a rotate step yields a quarter turn here, so callers ask IsTurn first
    // and use 0 for the rest.
    if (f.kind == CF_ROTATE) return f.angle;
    return f.ccw ? -cHalfPi : cHalfPi;
}

// Turns the point so that the axis lies along X, flips one coordinate and turns back. With a 45
// degree axis through the origin, (1, 0) becomes (0.707, -0.707), then (0.707, 0.707), and ends at
// (0, 1).
void MirrorXY(const tCadFunc& f, double& x, double& y) {
    double px = x - f.x, py = y - f.y;
    const double b = -f.angle * cDegToRad;
    if (f.angle != 0) {
        const double c = std::cos(b), s = std::sin(b);
        const double nx = px * c - py * s, ny = px * s + py * c;
        px = nx;
        py = ny;
    }
    if (f.axis == 0)
        py = -py;
    else
        px = -px;
    if (f.angle != 0) {
        const double c = std::cos(-b), s = std::sin(-b);
        const double nx = px * c - py * s, ny = px * s + py * c;
        px = nx;
        py = ny;
    }
    x = px + f.x;
    y = py + f.y;
}

// The point operation of one step.
void PointOp(const tCadFunc& f, tKoord& p) {
    switch (f.kind) {
        case CF_MOVE:
            p.X += f.x;
            p.Y += f.y;
            break;
        case CF_QUARTER: {
            // Swaps and negates the offsets instead of using sine and cosine, so no rounded
            // trigonometric value enters. Clockwise about the origin, (1, 0) goes to (0, -1).
            const double dx = p.X - f.x, dy = p.Y - f.y;
            if (f.ccw)
                p = tKoord{f.x - dy, f.y + dx};
            else
                p = tKoord{f.x + dy, f.y - dx};
            break;
        }
        case CF_ROTATE: RotateKoordAboutCentre(p.X, p.Y, f.x, f.y, f.cosa, f.sina); break;
        case CF_SCALE: ScaleKoord(p.X, p.Y, f.fx, f.fy, f.x, f.y); break;
        case CF_MIRROR: MirrorXY(f, p.X, p.Y); break;
        default: break;
    }
}

bool IsTurn(const tCadFunc& f) { return f.kind == CF_QUARTER || f.kind == CF_ROTATE; }

// For a clockwise angle w both branches give the mirrored direction plus a half turn: with a = 0
// and axis 0, w = 0.5 becomes 2.64 rather than -0.5. A hatch line looks the same either way; for
// other uses the caller has to match the half turn with a sign or alignment change.
void ReflectAngle(const tCadFunc& f, double& w) {
    const double a = f.angle * cDegToRad;
    if (f.axis == 0) {
        w = cPi - w - 2 * a;
        if (w < 0) w += cTwoPi;
    } else {
        w = cTwoPi - w - 2 * a;
    }
}

// The anchor p and the angle w of a text or area under a mirror.
void MirrorTextAngle(const tCadFunc& f, tKoord& p, double& w) {
    // r lies 10 units from p against the baseline. It has to be built and mirrored while p is
    // still the old anchor. The new angle is read from p towards r, so it is the mirrored baseline
    // plus a half turn, and callers make up for that with the width sign or the alignment.
    tKoord r{p.X - 10, p.Y};
    RotateKoordAboutCentre(r.X, r.Y, p.X, p.Y, std::cos(w), std::sin(w));
    PointOp(f, r);
    PointOp(f, p);
    w = -VectorAngleRad(r.X - p.X, r.Y - p.Y);
}

// Values other than left and right, such as a centred alignment, stay as they are.
template <class T>
void SwapLeftRight(T& ori) {
    if (ori == T::_left)
        ori = T::_right;
    else if (ori == T::_right)
        ori = T::_left;
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// An arc from centre c and start s with sweep w (clockwise positive) under a scale step.
void ScaleArc(const tCadFunc& f, tKoord& c, tKoord& s, double& w) {
    // Equal factors keep the arc circular with the same sweep, so moving centre and start is
    // enough.
    if (std::fabs(f.fx - f.fy) < 1e-5) {
        PointOp(f, c);
        PointOp(f, s);
        return;
    }
    // Unequal factors would turn the circle into an ellipse. The result stays a circular arc: the
    // end point is worked out before anything moves, then both ends are scaled exactly and a new
    // centre is fitted to them.
    tKoord e;
    RotateKoordAbout(c, s, e, w);
    PointOp(f, c);
    PointOp(f, s);
    PointOp(f, e);
    const tKoord m{(s.X + e.X) / 2, (s.Y + e.Y) / 2};
    // foot is a second point on the perpendicular bisector of the chord. Dropping the scaled
    // centre onto that line gives a centre equally far from both ends; if no foot is found, the
    // scaled centre stays.
    tKoord foot{m.X - (s.Y - e.Y), m.Y + (s.X - e.X)};
    if (PerpendicularFoot(c, foot, m)) c = foot;
    double nw = DirectionAngle(s.X - c.X, s.Y - c.Y) - DirectionAngle(e.X - c.X, e.Y - c.Y);
    // The difference of two directions loses the sense of the sweep, so a full turn is added or
    // taken off when the sign differs. A clockwise 3*pi/2 arc starting at direction 0 ends at
    // pi/2: the difference is -pi/2, and adding 2*pi restores 3*pi/2.
    if (Sign(nw) != Sign(w)) nw += nw <= 0 ? cTwoPi : -cTwoPi;
    w = nw;
}

void ScalePolygon(const tCadFunc& f, tCadPolygonPart& poly) {
    // prev follows the unscaled outline. An arc point stores only its centre and sweep, so its
    // start is the old end of the point before it and must not be taken from coordinates already
    // scaled.
    tKoord prev = poly.startp;
    uint8_t prevKind = 0;
    PointOp(f, poly.startp);
    if (poly.poly) {
        auto& pts = *poly.poly;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            auto& pt = pts[i];
            tKoord e;
            if (IsArcPointKind(pt.Kind)) {
                tKoord c{pt.X, pt.Y};
                RotateKoordAbout(c, prev, e, pt.W);
                // A point of kind 5 joins two halves of one arc. Scaled separately under unequal
                // factors, each half would get its own centre, so both are computed from the whole
                // arc with the doubled sweep. This relies on the halves having equal sweeps.
                if (prevKind == 5 && i > 0) {
                    // Turning back by the half's sweep from the joining point finds the old start
                    // of the whole arc.
                    tKoord t;
                    RotateKoordAbout(c, prev, t, -pt.W);
                    double w = 2 * pt.W;
                    ScaleArc(f, c, t, w);
                    pt.W = w / 2;
                    // The joining point is placed again on the new arc, half the new sweep from
                    // its start, replacing the position the previous pass gave it by plain
                    // scaling.
                    tKoord bridge;
                    RotateKoordAbout(c, t, bridge, pt.W);
                    pts[i - 1].X = bridge.X;
                    pts[i - 1].Y = bridge.Y;
                } else {
                    // The first half looks ahead for the joining point and scales the same whole
                    // arc, so it ends with the same centre and half sweep as the second half will.
                    const uint8_t next = pts[(i + 1) % pts.size()].Kind;
                    tKoord s = prev;
                    if (next == 5) {
                        double w = 2 * pt.W;
                        ScaleArc(f, c, s, w);
                        pt.W = w / 2;
                    } else {
                        ScaleArc(f, c, s, pt.W);
                    }
                }
                pt.X = c.X;
                pt.Y = c.Y;
            } else {
                e = tKoord{pt.X, pt.Y};
                tKoord q = e;
                PointOp(f, q);
                pt.X = q.X;
                pt.Y = q.Y;
            }
            prev = e;
            prevKind = pt.Kind;
        }
    }
    // Line spacing has no direction of its own here, so it takes the mean factor: 2 and 4 make it
    // three times as wide.
    poly.filldist = poly.filldist * (f.fx + f.fy) / 2;
}

// Moves the stored coordinates only, arc centres included. Sweeps stay, which is right for moves
// and turns; the mirror case negates them afterwards and scaling goes through ScalePolygon.
void PolyPoints(const tCadFunc& f, tPolyPointList* list) {
    if (!list) return;
    for (auto& pt : *list) {
        tKoord k{pt.X, pt.Y};
        PointOp(f, k);
        pt.X = k.X;
        pt.Y = k.Y;
    }
}

// Derives the angles again from the points, so the points must have been transformed already. lin1
// is the vertex, lin1b and lin2 give the two legs, and each leg point is swapped together with its
// angle.
void UpdateArcDimensionAngles(tCadDimensionPart& d) {
    const double w = d.bemwinkel;
    d.bemwin1 = DirectionAngle(d.lin1b.X - d.lin1.X, d.lin1b.Y - d.lin1.Y);
    d.bemwin2 = DirectionAngle(d.lin2.X - d.lin1.X, d.lin2.Y - d.lin1.Y);
    auto exchange = [&d] {
        std::swap(d.bemwin1, d.bemwin2);
        std::swap(d.lin1b, d.lin2);
    };
    if (d.bemwin1 > d.bemwin2) exchange();
    // After the first exchange the angles ascend; a gap above pi means the smaller angle runs
    // through zero. Directions 0.2 and 6.0 are swapped back to 6.0 and 0.2, the sweep of -5.8
    // becomes 0.48 and bemwin1 becomes -0.28.
    if (std::fabs(d.bemwin1 - d.bemwin2) > cPi) exchange();
    d.bemwinkel = d.bemwin2 - d.bemwin1;
    if (d.bemwinkel < 0) {
        d.bemwin1 -= cTwoPi;
        d.bemwinkel += cTwoPi;
    }
    // The steps above yield the smaller angle of the two legs. A dimension that measured the
    // larger one before keeps doing so.
    if (w > cPi) d.bemwinkel = cTwoPi - d.bemwinkel;
}

void ScaleDimensionTexts(const tCadFunc& f, tCadDimensionPart& d) {
    if (f.keeptextsize) return;
    d.bemf_b *= f.fx;
    d.bemf_h *= f.fy;
    d.mass_breite *= f.fx;
    d.mass_orgbreite *= f.fx;
}

// Accepts about 0 and, within 0.05 radians (2.9 degrees), a right angle of either sign. For other
// angles, pi included, callers scale width and height by one common factor.
bool NearRightOrZero(double w) { return std::fabs(w) < 1e-5 || std::fabs(std::fabs(w) - cPi / 2) < 0.05; }

}  // namespace

// One correction is enough only while w is within 0..2*pi and d is at most a full turn. For w =
// 0.5 and d = -pi/2 the sum of -1.07 becomes 5.21. Callers also pass d = 0 just to bring an angle
// into range.
void AddAngleNorm(double& w, double d) {
    w += d;
    if (w >= cTwoPi) w -= cTwoPi;
    if (w < 0) w += cTwoPi;
}

bool DropWholeTurns(double& angle) {
    if (!std::isfinite(angle)) return false;
    // The remainder keeps its sign: -7 becomes about -0.72. Below a full turn, AddRotate needs
    // four quarter turns at most.
    angle = std::fmod(angle, cTwoPi);
    return true;
}

// One factor below 1 is enough to select the smaller: 0.5 and 3 give 0.5, while 2 and 3 give 3.
// The sign of the chosen factor is kept.
double ChooseScaleFactor(double fx, double fy) {
    const double ax = std::fabs(fx), ay = std::fabs(fy);
    if (ax < 1 || ay < 1) return ax < ay ? fx : fy;
    return ax > ay ? fx : fy;
}

// ---- construction -------------------------------------------------------------------------------

tUtilCompCad::tUtilCompCad(const std::string& name) : tCadArray(name) { SetDefaults(); }

tUtilCompCad::~tUtilCompCad() {
    // Without a first level nothing is released here, so a caller that uses level 2 or 3 has to
    // create level 1 as well.
    if (!levels[0]) return;
    for (auto& level : levels) {
        if (!level) continue;
        // FreeCadEntData takes an entity header along with the record; this one only says that the
        // record is an extended one.
        tCadRealEnt h;
        InitCadEnt(h, CAD_EXTENDED, 0, 3);
        for (tCadExtraEnt& e : level->extras) FreeCadEntData(h, e);
        for (tCadBlockRec& b : level->blocks) delete b.drawing;
        level.reset();
    }
}

// keepms and the levels are not taken over, and SetDefaults switches uprighttexts on whatever the
// source had.
tUtilCompCad::tUtilCompCad(CloneTag, const tCadArray& source) : tCadArray(CloneTag{}, source) {
    if (auto* u = dynamic_cast<const tUtilCompCad*>(&source)) rebuildpolyinfo = u->rebuildpolyinfo;
    SetDefaults();
}

void tUtilCompCad::SetDefaults() {
    uprighttexts = true;
    // Old slots may keep their contents, because AddStep clears a slot before it is used again.
    funccount = 0;
}

// ---- building the chain -------------------------------------------------------------------------

tCadFunc* tUtilCompCad::AddStep(bool append, uint8_t kind) {
    // Starting over means only resetting the count. The returned pointer refers to the slot inside
    // funcs; it is null when the chain is full, which every Add method checks.
    if (!append) funccount = 0;
    if (funccount >= cMaxCadFuncs) {
        CadFatal("VECTEXT::tUtilCompCad:zuviele Cad-Funcs", ">" + std::to_string(cMaxCadFuncs));
        return nullptr;
    }
    tCadFunc& f = funcs[static_cast<std::size_t>(funccount++)];
    f = tCadFunc{};
    f.kind = kind;
    return &f;
}

void tUtilCompCad::AddMove(bool append, double dx, double dy) {
    if (auto* f = AddStep(append, CF_MOVE)) {
        f->x = dx;
        f->y = dy;
    }
}

void tUtilCompCad::AddQuarterTurn(bool append, bool ccw, double cx, double cy) {
    if (auto* f = AddStep(append, CF_QUARTER)) {
        f->ccw = ccw ? 1 : 0;
        f->x = cx;
        f->y = cy;
    }
}

void tUtilCompCad::AddMirror(bool append, uint8_t axis, double x, double y, double angleDeg) {
    if (auto* f = AddStep(append, CF_MIRROR)) {
        f->axis = axis;
        f->x = x;
        f->y = y;
        f->angle = angleDeg;
    }
}

void tUtilCompCad::AddScale(bool append, bool keeptextsize, double fx, double fy, double cx, double cy) {
    // Splits a negative factor into a mirror about the same centre and a positive scale, so that
    // angles and signs are handled by the mirror code. fx = -2 becomes a mirror of axis 1 followed
    // by a scale of 2. One call can therefore use three slots.
    if (fx < 0) {
        AddMirror(append, 1, cx, cy, 0);
        // Without this the next step would restart the chain and drop the mirror.
        append = true;
        fx = -fx;
    }
    if (fy < 0) {
        AddMirror(append, 0, cx, cy, 0);
        append = true;
        fy = -fy;
    }
    if (auto* f = AddStep(append, CF_SCALE)) {
        f->fx = fx;
        f->fy = fy;
        f->x = cx;
        f->y = cy;
        f->keeptextsize = keeptextsize ? 1 : 0;
    }
}

void tUtilCompCad::AddRotate(bool append, double tol, double angle, double cx, double cy) {
    // q counts quarter turns. The tolerance is compared with a fraction of a quarter turn: tol = 1
    // allows 0.01745 of one, about 1.57 degrees. With tol = 0 even an exact quarter turn becomes a
    // rotate step.
    const double q = std::fabs(angle) / cHalfPi;
    const double n = std::nearbyint(q);  // halves to even
    if (tol * cDegToRad > std::fabs(n - q)) {
        // Needed because the loop adds no step for an angle near 0; the old chain would otherwise
        // remain.
        if (!append) funccount = 0;
        // Takes off quarter turns until at most pi/4 is left and drops the remainder: 3.14 gives
        // two clockwise steps. Quarter turns also let ApplyToEnts keep the extent, which a rotate
        // step does not. An angle of many turns would fill the chain, so whole turns should be
        // removed beforehand.
        while (std::fabs(angle) > 0.7853981633974483) {
            AddQuarterTurn(append, angle < 0, cx, cy);
            append = true;
            angle = angle <= 0 ? angle + cPi / 2 : angle - cPi / 2;
        }
        return;
    }
    if (auto* f = AddStep(append, CF_ROTATE)) {
        f->x = cx;
        f->y = cy;
        f->angle = angle;
        f->cosa = std::cos(angle);
        f->sina = std::sin(angle);
    }
}

void tUtilCompCad::GetFuncs(int16_t& n, tCadFuncs& buffer) const {
    if (n == 0) {
        n = funccount;
        buffer = funcs;
        return;
    }
    // n and the buffer stay unchanged when the joined chain would exceed the array.
    if (n + funccount > cMaxCadFuncs) {
        CadFatal("tUtilCompCad.GetFuncs:zuviele Zielfunktionen", std::to_string(n) + "+" + std::to_string(funccount));
        return;
    }
    for (int16_t i = 0; i < funccount; ++i) buffer[static_cast<std::size_t>(n + i)] = funcs[static_cast<std::size_t>(i)];
    n = static_cast<int16_t>(n + funccount);
}

// n is taken without a check and must lie within 0..cMaxCadFuncs, since the apply loops read funcs
// up to that count.
void tUtilCompCad::SetFuncs(int16_t n, const tCadFuncs& buffer) {
    funccount = n;
    funcs = buffer;
}

// ---- applying -----------------------------------------------------------------------------------

void tUtilCompCad::ReorientText(tCadExtraEnt& e) const {
    if (!uprighttexts) return;
    const bool yDown = OriginAtTop() != 0;
    if (e.typ == EX_TEXT || e.typ == EX_NAMEDTEXT) {
        auto& t = e.text;
        OrientTextUpright(t.txtstr.Str(), t.txtstyle, t.txtcharset, t.txtori, t.txtoriv, t.txtf_b, t.txtf_h,
                          t.txtwinkel, t.txtp, yDown, ViewRotation());
    } else if (e.typ == EX_AREA) {
        // An area has no alignment of its own, so it is treated as anchored at the left and
        // bottom.
        auto& a = e.area;
        OrientTextUpright(std::string(1, '\0'), 0, 'P', TTextPosition::_left, TTextPositionV::_bottom, a.ber_b,
                          a.ber_h, a.berwinkel, a.berp, yDown, ViewRotation());
    }
}

void tUtilCompCad::ApplyExtended(const tCadFunc& f, tCadRealEnt& h, tCadExtraEnt& e) const {
    const bool turn = IsTurn(f);
    const double d = turn ? TurnAngle(f) : 0;
    const double alpha = f.angle * cDegToRad;
    switch (e.typ) {
        case EX_TEXT:
        case EX_NAMEDTEXT: {
            auto& t = e.text;
            if (e.typ == EX_NAMEDTEXT) PointOp(f, t.namedp);
            if (f.kind == CF_MIRROR) {
                // This call already moves txtp, so the case leaves before the general PointOp
                // below. For a text at angle 0, axis 0 gives a half turn, which the negated width
                // offsets along the baseline; axis 1 gives angle 0 again and the text extends to
                // the other side by swapping its alignment.
                MirrorTextAngle(f, t.txtp, t.txtwinkel);
                if (f.axis == 0)
                    t.txtf_b = -t.txtf_b;
                else
                    SwapLeftRight(t.txtori);
                if (t.txtspiegeln) ReorientText(e);
                break;
            }
            PointOp(f, t.txtp);
            if (turn) {
                AddAngleNorm(t.txtwinkel, d);
                if (t.txtspiegeln) ReorientText(e);
            } else if (f.kind == CF_SCALE && !f.keeptextsize) {
                // Width and height can follow their own factors only when the text is parallel to
                // an axis; a slanted one would be sheared, so it gets one common factor.
                if (NearRightOrZero(t.txtwinkel)) {
                    t.txtf_b = static_cast<float>(t.txtf_b * f.fx);
                    t.txtf_h = static_cast<float>(t.txtf_h * f.fy);
                } else {
                    const double c = ChooseScaleFactor(f.fx, f.fy);
                    t.txtf_b = static_cast<float>(t.txtf_b * c);
                    t.txtf_h = static_cast<float>(t.txtf_h * c);
                }
            }
            break;
        }
        case EX_BIGTEXT: {
            auto& t = e.text;
            PointOp(f, t.txtp);
            if (IsMultilineTextEnt(e)) PointOp(f, t.namedp);
            if (turn) {
                AddAngleNorm(t.txtwinkel, d);
            } else if (f.kind == CF_SCALE && !f.keeptextsize) {
                const double c = ChooseScaleFactor(f.fx, f.fy);
                t.bigsizex *= c;
                t.bigsizey *= c;
                t.bigpt *= c;
            } else if (f.kind == CF_MIRROR) {
                // The mirror is kept in the sign of one size. Across an upright axis a baseline at
                // 0.3 becomes pi - 0.3; the negative bigsizex accounts for the half turn, which
                // leaves -0.3.
                if (f.axis == 0) {
                    t.bigsizey = -t.bigsizey;
                } else {
                    t.bigsizex = -t.bigsizex;
                    SwapLeftRight(t.txtori);
                }
                t.txtwinkel = -t.txtwinkel;
            }
            break;
        }
        case EX_POLYGON:
        case EX_POLYOUTLINE: {
            auto& p = e.polygon;
            // Scaling has its own path because the arcs may need new centres and sweeps.
            if (f.kind == CF_SCALE) {
                ScalePolygon(f, p);
                break;
            }
            PointOp(f, p.startp);
            PolyPoints(f, p.poly);
            if (turn) {
                // fillwin counts against the clockwise text angles, hence the minus sign; the
                // texture takes the same turn in degrees.
                AddAngleNorm(p.fillwin, -d);
                if (p.TextureReference) p.TextureReference->Rotate(-d * 180 / cPi);
            } else if (f.kind == CF_MIRROR) {
                // A mirror reverses the sense of rotation, so each arc sweep changes sign while
                // its centre has already been moved.
                if (p.poly)
                    for (auto& pt : *p.poly)
                        if (IsArcPointKind(pt.Kind)) pt.W = -pt.W;
                ReflectAngle(f, p.fillwin);
                if (f.axis == 1) {
                    // Fill types that are each other's mirror image under axis 1 trade places;
                    // types outside these pairs stay.
                    static constexpr std::pair<int16_t, int16_t> pairs[] = {{1, 2}, {3, 4}, {12, 13}};
                    for (auto [a, b] : pairs) {
                        if (p.filltype == a)
                            p.filltype = b;
                        else if (p.filltype == b)
                            p.filltype = a;
                        else
                            continue;
                        break;
                    }
                }
                if (p.TextureReference) {
                    const double t = p.TextureReference->fAngleDeg;
                    // Rotate takes a difference, not a new angle. With axis 0 at 0 degrees a
                    // texture at 30 is turned by 180 - 60 = 120, to 150.
                    p.TextureReference->Rotate((f.axis == 0 ? 180 : 360) - 2 * t + 2 * f.angle);
                }
            }
            break;
        }
        case EX_LABEL: {
            auto& l = e.label;
            PointOp(f, l.labelp);
            PointOp(f, l.labelline.l.p0);
            PointOp(f, l.labelline.l.p1);
            if (turn) {
                AddAngleNorm(l.labelwin, d);
            } else if (f.kind == CF_SCALE && !f.keeptextsize) {
                l.labelpt *= ChooseScaleFactor(f.fx, f.fy);
            } else if (f.kind == CF_MIRROR) {
                ReflectAngle(f, l.labelwin);
                SwapLeftRight(l.labelorih);
            }
            break;
        }
        case EX_AREA: {
            auto& a = e.area;
            if (f.kind == CF_MIRROR) {
                MirrorTextAngle(f, a.berp, a.berwinkel);
                // The width is negated for both axes. From angle 0, axis 0 gives a half turn, so
                // the box points down and the negative width brings it back to the right; axis 1
                // leaves the angle at 0 and the box grows to the left.
                a.ber_b = -a.ber_b;
                if (a.berspiegeln && (f.axis != 0 || static_cast<uint8_t>(a.bertyp) != 8)) ReorientText(e);
                break;
            }
            PointOp(f, a.berp);
            if (turn) {
                AddAngleNorm(a.berwinkel, d);
            } else if (f.kind == CF_SCALE) {
                if (NearRightOrZero(a.berwinkel)) {
                    a.ber_b = static_cast<float>(a.ber_b * f.fx);
                    a.ber_h = static_cast<float>(a.ber_h * f.fy);
                } else {
                    const double c = ChooseScaleFactor(f.fx, f.fy);
                    a.ber_b = static_cast<float>(a.ber_b * c);
                    a.ber_h = static_cast<float>(a.ber_h * c);
                }
            }
            break;
        }
        case EX_BLOCKREF: {
            auto& b = e.blockref;
            PointOp(f, b.blockins);
            if (turn) {
                AddAngleNorm(b.blockdreh, d);
            } else if (f.kind == CF_SCALE) {
                b.blockfakx *= f.fx;
                b.blockfaky *= f.fy;
            } else if (f.kind == CF_MIRROR) {
                b.blockdreh = -b.blockdreh;
                if (f.axis == 0) {
                    b.blockfaky = -b.blockfaky;
                    AddAngleNorm(b.blockdreh, -2 * alpha);
                } else {
                    b.blockfakx = -b.blockfakx;
                    // Adds nothing, but lifts the negated angle back to 0..2*pi: -0.5 becomes
                    // 5.78.
                    AddAngleNorm(b.blockdreh, 0);
                }
            }
            break;
        }
        case EX_FILM: {
            auto& m = e.film;
            PointOp(f, m.fstart);
            PolyPoints(f, m.finfo);
            if (f.kind == CF_SCALE) {
                const double c = (f.fx + f.fy) / 2;
                m.folie_schraff *= c;
                m.folie_abstand *= c;
                m.folie_radius *= c;
                // A zoom of about 0 counts as not set. It becomes 1 first, since a product with 0
                // would lose the scale.
                if (std::fabs(m.folie_zoom) < 1e-5) m.folie_zoom = 1;
                m.folie_zoom *= f.fx;
            } else if (f.kind == CF_MIRROR) {
                m.folie_winkel = -m.folie_winkel;
            }
            break;
        }
        case EX_DIMLINEAR: {
            auto& m = e.dimension;
            for (tKoord* k : {&m.bemp, &m.lin1, &m.lin2, &m.lin1b, &m.lin2b}) PointOp(f, *k);
            if (turn) {
                AddAngleNorm(m.bemwinkel, d);
                // A quarter turn exchanges the two placement codes 1 and 2, so the dimension needs
                // no extra angle; a free rotation is collected in ortho_win instead.
                if (f.kind == CF_QUARTER) {
                    if (m.bemlage == 1)
                        m.bemlage = 2;
                    else if (m.bemlage == 2)
                        m.bemlage = 1;
                } else {
                    m.ortho_win = static_cast<float>(m.ortho_win + d);
                }
            } else if (f.kind == CF_SCALE) {
                ScaleDimensionTexts(f, m);
                m.AbstandBezugskante = static_cast<float>(m.AbstandBezugskante * f.fx);
                // Measured from the points, so it has to follow the PointOp calls above. Moves,
                // turns and mirrors keep the length and need no update.
                m.abstand = KoordDistance(m.lin1b, m.lin2b);
            } else if (f.kind == CF_MIRROR) {
                ReflectAngle(f, m.bemwinkel);
            }
            break;
        }
        case EX_DIMANGLE: {
            auto& m = e.dimension;
            for (tKoord* k : {&m.bemp, &m.lin1, &m.lin2, &m.lin1b}) PointOp(f, *k);
            if (f.kind == CF_MOVE || f.kind == CF_SCALE) PointOp(f, m.lin2b);
            if (turn) {
                UpdateArcDimensionAngles(m);
            } else if (f.kind == CF_SCALE) {
                ScaleDimensionTexts(f, m);
                m.AbstandBezugskante = static_cast<float>(m.AbstandBezugskante * f.fx);
                m.abstand = KoordDistance(m.lin1b, m.lin2b);
            } else if (f.kind == CF_MIRROR) {
                if (f.axis == 1 && !uprighttexts) m.bemf_b = -m.bemf_b;
                UpdateArcDimensionAngles(m);
            }
            break;
        }
        case EX_DIMRADIUS:
        case EX_DIMDIAMETER: {
            auto& m = e.dimension;
            PointOp(f, m.lin1);
            PointOp(f, m.bemp);
            if (turn) {
                // bemwinkel counts counterclockwise in this kind, so a clockwise turn is
                // subtracted.
                AddAngleNorm(m.bemwinkel, -d);
            } else if (f.kind == CF_SCALE) {
                ScaleDimensionTexts(f, m);
                m.bemradius *= ChooseScaleFactor(f.fx, f.fy);
            } else if (f.kind == CF_MIRROR) {
                // Reflects the angle relative to the axis direction and then adds that direction
                // back. With alpha = 0, an angle of 0.5 becomes 5.78 for axis 0 and 2.64 for axis
                // 1.
                double w = (f.axis == 0 ? cTwoPi : cPi) - (m.bemwinkel - alpha);
                if (w < 0) w += cTwoPi;
                m.bemwinkel = w + alpha;
                if (f.axis == 1 && !uprighttexts) m.bemf_b = -m.bemf_b;
            }
            break;
        }
        case EX_ELEVATION:
        case EX_CROSSSECTION: {
            // Turns, mirrors and scales leave these two kinds unchanged. Here the position is held
            // in the entity header, so h is needed as well as the record.
            if (f.kind != CF_MOVE) break;
            PointOp(f, h.p0);
            tCadArray* elements = e.typ == EX_ELEVATION ? e.Elevation.fElements : e.CrossSection.fElements;
            if (!elements) break;
            for (int32_t i = 1; i <= elements->GetSize(); ++i) {
                tCadRealEnt eh;
                tCadExtraEnt ee;
                elements->GetEntEx(i, eh, ee);
                ApplyTransformChain(eh, ee);
                elements->PutEntEx(i, eh, ee);
            }
            // The elements have moved, so the box stored with their drawing no longer applies.
            elements->SetExtentValid(false);
            break;
        }
        default: break;
    }
}

void tUtilCompCad::ApplyStep(const tCadFunc& f, tCadRealEnt& h, tCadExtraEnt& e) const {
    if (f.kind == CF_NONE) return;
    // ms holds an encoded scale that can express a single factor only. Equal factors multiply it,
    // unequal ones reset it to 0, and 0 stays 0.
    if (f.kind == CF_SCALE && !keepms) {
        if (std::fabs(f.fx - f.fy) < 1e-5) {
            if (h.ms != 0) h.ms = EncodeScaleFactor(DecodeScaleFactor(h.ms / 100.0) * f.fx);
        } else {
            h.ms = 0;
        }
    }
    const bool turn = IsTurn(f);
    const double d = turn ? TurnAngle(f) : 0;
    const double alpha = f.angle * cDegToRad;
    switch (h.typ) {
        case CAD_LINE:
        case CAD_LINE201:
        case CAD_LINE203:
            PointOp(f, h.p0);
            PointOp(f, h.p1);
            break;
        case CAD_ARC:
            if (f.kind == CF_SCALE) {
                ScaleArc(f, h.p0, h.p1, h.winkel);
                break;
            }
            PointOp(f, h.p0);
            PointOp(f, h.p1);
            // Centre and start are mirrored as points; the sweep has to run the other way to reach
            // the mirrored end.
            if (f.kind == CF_MIRROR) h.winkel = -h.winkel;
            break;
        case CAD_CIRCLE:
            PointOp(f, h.p0);
            // A circle stays a circle under unequal factors and takes one of the two for its
            // radius.
            if (f.kind == CF_SCALE) h.radius *= ChooseScaleFactor(f.fx, f.fy);
            break;
        case CAD_MARKER: PointOp(f, h.p0); break;
        case CAD_ARROW:
            PointOp(f, h.p0);
            if (turn) {
                // Arrow angles count counterclockwise, so the turn is subtracted, and the mirror
                // below gives 2*alpha minus the angle, plus pi for axis 1.
                AddAngleNorm(h.winkel, -d);
            } else if (f.kind == CF_SCALE) {
                h.groesse *= ChooseScaleFactor(f.fx, f.fy);
            } else if (f.kind == CF_MIRROR) {
                h.winkel = (f.axis == 0 ? 2 * alpha : cPi + 2 * alpha) - h.winkel;
                AddAngleNorm(h.winkel, 0);
            }
            break;
        case CAD_BAR:
            PointOp(f, h.p0);
            if (turn) {
                AddAngleNorm(h.winkel, d);
            } else if (f.kind == CF_SCALE) {
                // p1 holds the bar's extent rather than a position, so it is multiplied without
                // regard to the centre of the step.
                h.p1.X *= f.fx;
                h.p1.Y *= f.fy;
            } else if (f.kind == CF_MIRROR) {
                // As with areas, the negated width belongs to an angle that carries the extra half
                // turn of ReflectAngle.
                h.p1.X = -h.p1.X;
                if (f.axis == 0) {
                    h.winkel = cPi - 2 * alpha - h.winkel;
                    if (h.winkel < 0) h.winkel += cTwoPi;
                } else {
                    h.winkel = cTwoPi - 2 * alpha - h.winkel;
                }
            }
            break;
        case CAD_EXTENDED: ApplyExtended(f, h, e); break;
        default: break;
    }
}

void tUtilCompCad::ApplyTransformChain(tCadRealEnt& h, tCadExtraEnt& e) const {
    if (h.typ == CAD_EXTENDED) {
        switch (e.typ) {
            case EX_BLOCKREF:
                // Boxes cached for the old position are cleared before the steps run.
                e.blockref.blockminx = e.blockref.blockminy = e.blockref.blockmaxx = e.blockref.blockmaxy = 0;
                break;
            case EX_DIMLINEAR: case EX_DIMRADIUS: case EX_DIMANGLE: case EX_DIMDIAMETER:
                e.dimension.mminx = e.dimension.mminy = e.dimension.mmaxx = e.dimension.mmaxy = 0;
                break;
            case EX_POLYGON: case EX_POLYOUTLINE:
                e.polygon.minx = e.polygon.miny = e.polygon.maxx = e.polygon.maxy = 0;
                break;
            default: break;
        }
    }
    for (int16_t i = 0; i < funccount; ++i) ApplyStep(funcs[static_cast<std::size_t>(i)], h, e);
    if (h.typ != CAD_EXTENDED) return;
    // The record carries its own copies of colour, pattern and mark, which are brought in line
    // with the header.
    e.col = h.col;
    e.pat = h.pat;
    e.mark = h.mark;
    switch (e.typ) {
        case EX_POLYGON: {
            // The cached polygon info and fill primitives no longer fit the outline: the fill list
            // is rebuilt on demand by its users, the polygon info here when the chain asks for it.
            tCadRealEnt fh = h;
            tCadExtraEnt fe;
            // The temporary record takes over just the two cached parts, so freeing it cannot
            // touch the outline, which stays in e. The exchange leaves null pointers behind, so
            // nothing is freed twice.
            fe.SetKind(EX_POLYGON);
            fe.polygon.pinfo = std::exchange(e.polygon.pinfo, nullptr);
            fe.polygon.fillents = std::exchange(e.polygon.fillents, nullptr);
            FreeCadEntData(fh, fe);
            e.polygon.minx = e.polygon.miny = e.polygon.maxx = e.polygon.maxy = 0;
            if (rebuildpolyinfo) InitPolyInfo(e, true);
            break;
        }
        // Texts and areas keep no dimension extent: in the stored record those bytes lie beyond
        // their own fields and are written as zeros, and in memory they belong to other fields.
        case EX_DIMLINEAR: case EX_DIMRADIUS:
            e.dimension.mminx = e.dimension.mminy = e.dimension.mmaxx = e.dimension.mmaxy = 0;
            break;
        case EX_BIGTEXT: NormalizeBigTextBox(e); break;
        default: break;
    }
}

void tUtilCompCad::ApplyToEnt(int32_t n) {
    tCadRealEnt h;
    tCadExtraEnt e;
    GetEntEx(n, h, e);
    ApplyTransformChain(h, e);
    PutEntEx(n, h, e);
}

void tUtilCompCad::ApplyToEnts() {
    bool keep = IsExtentValid();
    // The box around a freely rotated box is generally larger than the one around the rotated
    // entities, so the old extent cannot be carried over.
    for (int16_t i = 0; i < funccount; ++i)
        if (funcs[static_cast<std::size_t>(i)].kind == CF_ROTATE) keep = false;
    // A copy, taken before the entities are written back, so that the corners below come from the
    // old drawing.
    const tCADRealHead extent = *GetHead();
    SetExtentValid(false);
    for (int32_t i = 1; i <= GetSize(); ++i) ApplyToEnt(i);
    CheckFPU();
    if (!keep) return;
    tCADRealHead* head = GetHead();
    if (extent.Anzahl != 0) {
        // Two lines along the diagonals carry all four corners through the normal chain. A box of
        // 0..2 by 0..1 turned clockwise about the origin yields corners (0, 0), (1, -2), (1, 0)
        // and (0, -2).
        tCadRealEnt a, b;
        InitCadEntDefault(a);
        a.typ = CAD_LINE;
        b = a;
        a.p0 = tKoord{extent.Min_X, extent.Min_Y};
        a.p1 = tKoord{extent.Max_X, extent.Max_Y};
        b.p0 = tKoord{extent.Min_X, extent.Max_Y};
        b.p1 = tKoord{extent.Max_X, extent.Min_Y};
        tCadExtraEnt none;
        none.SetKind(EX_NONE);
        ApplyTransformChain(a, none);
        ApplyTransformChain(b, none);
        float mnx = static_cast<float>(a.p0.X), mny = static_cast<float>(a.p0.Y), mxx = mnx, mxy = mny;
        // Turns and mirrors can exchange the corners, so minimum and maximum are sought again; the
        // example gives 0..1 by -2..0.
        for (const tKoord& k : {a.p1, b.p0, b.p1}) {
            mnx = std::min(mnx, static_cast<float>(k.X));
            mny = std::min(mny, static_cast<float>(k.Y));
            mxx = std::max(mxx, static_cast<float>(k.X));
            mxy = std::max(mxy, static_cast<float>(k.Y));
        }
        head->Min_X = mnx;
        head->Min_Y = mny;
        head->Max_X = mxx;
        head->Max_Y = mxy;
    }
    // Also reached for a drawing without entities, whose extent values are left as they were.
    SetExtentValid(true);
    CheckFPU();
}

}  // namespace quor
