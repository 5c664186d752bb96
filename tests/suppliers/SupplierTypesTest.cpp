/*
 * Checks the numeric values of some supplier enumerations and the texts for bodies, gaskets and
 * surface types, first without a translator and then with one. The plain-text test relies on no
 * program translator being installed. The lookup test builds language files in a temporary folder,
 * installs a translator on them and removes it at its end. That translator is shared by the whole
 * process, so leaving it in place would change the texts other tests see.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/LangFile.h"
#include "support/TempDir.h"
#include "suppliers/Supplier.Types.h"
#include "xml/translation/LanguageTr.h"

using namespace quor;

// Without a program translator the texts are the source texts.
TEST(SupplierTypes, EnumerationOrdinals) {
    EXPECT_EQ(static_cast<int>(TArticleNumberDisplayOption::EverythingWithColorNumber), 2);
    EXPECT_EQ(static_cast<int>(TMaterialGroupsDescription::Ohne), 2);
    EXPECT_EQ(static_cast<int>(TUseOrderNumberReplacement::em_OnlyZarq), 2);
    EXPECT_EQ(static_cast<int>(TIsIndependentState::isFalse), 2);
    EXPECT_EQ(static_cast<int>(TNumberOfSelections::ns_MultiSelection), 1);
}

TEST(SupplierTypes, TextsAndValuesOutsideTheTables) {
    EXPECT_EQ(BodyToText(TBody::Without), "Ohne");
    EXPECT_EQ(BodyToText(TBody::OchreClay), "Ocker/Lehm");
    EXPECT_EQ(BodyToText(TBody::SpecialRecipe), "Sonderrezeptur");
    // Values past the end of a table give an empty text and no error. Surface types start at 1, so
    // 0 counts as outside too.
    EXPECT_EQ(BodyToText(static_cast<TBody>(12)), "");
    EXPECT_EQ(GasketToText(TGasket::Brown), "Braun");
    EXPECT_EQ(GasketToText(TGasket::Ocker), "Ocker");
    EXPECT_EQ(GasketToText(static_cast<TGasket>(8)), "");
    EXPECT_EQ(SurfaceTypeToText(0), "");
    EXPECT_EQ(SurfaceTypeToText(1), "B\xC3\xBCrstenstruktur");
    EXPECT_EQ(SurfaceTypeToText(5), "Uni");
    EXPECT_EQ(SurfaceTypeToText(6), "");
}

namespace {

// Points $XDG_DATA_HOME (home of the local language-file copies) into the test's folder.
class DataHomeScope {
public:
    // Remembers the old value and overwrites the variable. If it was unset or empty before, the
    // destructor removes it again.
    explicit DataHomeScope(const std::filesystem::path& dir) {
        if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~DataHomeScope() {
        if (saved_.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

}  // namespace

// Every text is looked up under its own text type and id: a translation table that answers
// "<type>/<id>" shows which entry each value asked for.
TEST(SupplierTypes, TextsAreLookedUpByTypeAndId) {
    std::vector<std::pair<int32_t, int32_t>> keys = {{5, 45880}, {99, 20331}};
    for (int32_t id : {209180, 209181, 209183, 209184, 209185, 209407, 209840, 209841, 209842, 209843, 209844})
        keys.push_back({99, id});
    // Both ends are included: 210665 is the text of White, 210675 that of SpecialRecipe.
    for (int32_t id = 210665; id <= 210675; ++id) keys.push_back({99, id});
    std::vector<test::Entry> entries;
    for (auto [type, id] : keys)
        entries.push_back({ttText, 0, type, id, "", tstNone, std::to_string(type) + "/" + std::to_string(id)});
    test::TempDir tmp;
    // Must be in place before the translator is created. As it is declared after the temporary
    // folder, the variable is restored before the folder goes.
    DataHomeScope dataHome(tmp / "data");
    tmp.Write("lang2.dat", test::BuildLangFile(entries));
    tmp.Write("lang1.dat", test::BuildLangFile({}));
    SetProgramTranslator(std::make_unique<TTranslator>(tmp.Path().string(), lg_Englisch, lg_Deutsch));

    EXPECT_EQ(BodyToText(TBody::Without), "99/20331");
    EXPECT_EQ(BodyToText(TBody::White), "99/210665");
    EXPECT_EQ(BodyToText(TBody::SpecialRecipe), "99/210675");
    EXPECT_EQ(GasketToText(TGasket::Without), "99/20331");
    EXPECT_EQ(GasketToText(TGasket::Brown), "99/209407");
    EXPECT_EQ(GasketToText(TGasket::Cremewhite), "99/209183");
    EXPECT_EQ(GasketToText(TGasket::Ocker), "5/45880");  // the one entry of type 5
    EXPECT_EQ(SurfaceTypeToText(1), "99/209840");
    EXPECT_EQ(SurfaceTypeToText(5), "99/209844");
    // Drops the translator while its folder still exists and brings back the source texts for
    // later tests.
    SetProgramTranslator(nullptr);
}
