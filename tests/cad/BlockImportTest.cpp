// Bringing the blocks that copied block references name into a drawing array.
#include <gtest/gtest.h>

#include "cad/CadArray.h"
#include "tests/cad/CadFixtures.h"
#include "tests/cad/FatalGuard.h"

namespace quor {
namespace {

using namespace cadtest;

// Builds small drawing arrays in memory and checks which block definitions reach a target array.
// ImportBlock is called directly for a single name, while AddArray has to bring the blocks that
// the copied references name, nested ones included. AddRef and BlockOf supply the input: a
// reference holds only a block's name, so a block may refer to one that is registered later, or to
// itself.
void AddRef(tCadArray& a, const std::string& block) {
    tCadRealEnt h = Extended();
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.blockbez.Set(block);
    a.AddEnt(h, e);
}

// The line is entity 0 and the optional reference entity 1, which is why the tests read a block's
// reference with ExtraAt(1).
std::unique_ptr<tCadArray> BlockOf(double x, const std::string& refTo = "") {
    auto d = std::make_unique<tCadArray>("B");
    tCadRealEnt l = Line(x, 0, x + 1, 1);
    d->AddEnt(l, tCadExtraEnt{});
    if (!refTo.empty()) AddRef(*d, refTo);
    return d;
}

TEST(CadBlocks, ImportComparesBlocksOfTheSameName) {
    tCadArray source("S"), mine("M");
    source.AddBlock("TUER", {0, 0}, BlockOf(1));
    std::string err;
    mine.ImportBlock("TUER", source, err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(mine.BlockList().size(), 1u);
    mine.ImportBlock("TUER", source, err);  // equal: nothing to do
    EXPECT_EQ(err, "");
    EXPECT_EQ(mine.BlockList().size(), 1u);

    tCadArray shifted("S2");
    // Same content as the first import, so only the insertion point's 2e-5 can make the blocks
    // differ.
    shifted.AddBlock("TUER", {2e-5, 0}, BlockOf(1));
    mine.ImportBlock("TUER", shifted, err);
    EXPECT_EQ(err, "TUER") << "a different block of that name is kept";
    tKoord ins;
    mine.FindBlock("TUER", ins);
    EXPECT_EQ(ins.X, 0);

    tCadArray other("S3");
    // Here the insertion point matches and the geometry differs: the line starts at x = 5 instead
    // of 1.
    other.AddBlock("TUER", {0, 0}, BlockOf(5));
    mine.ImportBlock("TUER", other, err);
    EXPECT_EQ(err, "TUER");
}

TEST(CadBlocks, AddingEntitiesBringsNamedAndRenamesAnonymousBlocks) {
    tCadArray source("S");
    source.AddBlock("FENSTER", {1, 1}, BlockOf(1, "*O5"));
    source.AddBlock("*O5", {0, 0}, BlockOf(2));
    AddRef(source, "FENSTER");
    AddRef(source, "*O5");
    tCadArray target("T");
    // Occupies *O1, so the copied anonymous blocks have to continue at *O2. Source block *O5
    // arrives twice, once through FENSTER and once through the direct reference, each time under
    // its own new name.
    target.AddBlock("*O1", {0, 0}, BlockOf(9));
    target.AddArray(source);
    // FENSTER, its anonymous sub-block (renamed *O2) and the top-level anonymous reference (*O3).
    ASSERT_EQ(target.BlockList().size(), 4u);
    // Source entities 0 and 1 are found at 1 and 2 in the target.
    EXPECT_EQ(target.ExtraAt(2).blockref.blockbez.Str(), "*O3");
    tKoord ins;
    tCadArray* fenster = target.FindBlock("FENSTER", ins);
    ASSERT_NE(fenster, nullptr);
    EXPECT_EQ(fenster->ExtraAt(1).blockref.blockbez.Str(), "*O2");
    EXPECT_FALSE(fenster->OwnsBlocks());
    EXPECT_EQ(target.ExtraAt(1).blockref.blockbez.Str(), "FENSTER");

    tCadArray plain("P");
    plain.AddRange(source, 1, nullptr, true, -1);
    EXPECT_TRUE(plain.BlockList().empty());
}

TEST(CadBlocks, BlocksEmbeddedInThemselvesEnd) {
    FatalRecorder fatal;
    tCadArray source("S");
    // An anonymous block that names itself twice, and a named cycle A -> B -> A.
    auto self = BlockOf(1, "*O1");
    AddRef(*self, "*O1");
    // The second reference must be added before this move, which leaves self null.
    source.AddBlock("*O1", {0, 0}, std::move(self));
    source.AddBlock("A", {0, 0}, BlockOf(1, "B"));
    source.AddBlock("B", {0, 0}, BlockOf(2, "A"));
    AddRef(source, "*O1");
    AddRef(source, "A");
    tCadArray target("T");
    target.AddArray(source);
    EXPECT_TRUE(fatal.Reports().empty());
    tKoord ins;
    EXPECT_NE(target.FindBlock("A", ins), nullptr);
    EXPECT_NE(target.FindBlock("B", ins), nullptr);
    EXPECT_EQ(target.ExtraAt(1).blockref.blockbez.Str(), "*O1") << "the self-embedding block is not brought";
    EXPECT_EQ(target.FindBlock("*O1", ins), nullptr);
    // Saving has to cope with a reference whose block is absent and with the A/B cycle.
    Save(target);
}

}  // namespace
}  // namespace quor
