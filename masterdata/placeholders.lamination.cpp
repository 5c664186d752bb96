/*
 * Supplies the captions that explain the lamination tokens, taken from one fixed table. The enum
 * value is the row index for token, caption and text id alike, and the dictionary is built by
 * walking the same rows.
 */
#include "masterdata/placeholders.lamination.h"

#include <array>

#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {
struct TLaminationRow {
    const char* Token;
    const char* Caption;
    int32_t TextId;
};
// The rows must stay in enum order, since nothing but the position links them: Gasket has the
// value 4 and so reads the fifth row, "%GA".
constexpr std::array<TLaminationRow, 7> kLamination{{
    {"%BO", "Grundkörperfarbe", 209988},
    {"%FI", "Dekor Innen", 209989},
    {"%FO", "Dekor Außen", 209990},
    {"%FS", "Dekorseite", 209991},
    {"%GA", "Dichtungsfarbe", 209992},
    {"%ON", "Bestellnummer", 209993},
    {"%FL", "Oberfläche", 210414},
}};
}  // namespace

// The base class starts with "&"; without this call the "%" tokens would not be recognised.
TLaminationPlaceholderTools::TLaminationPlaceholderTools() { SetPlaceHolderMarker(U'%'); }

std::string TLaminationPlaceholderTools::PlaceholderToA(TLaminationPlaceholder aPlaceholder) {
    return kLamination[static_cast<std::size_t>(aPlaceholder)].Token;
}

std::string TLaminationPlaceholderTools::GetPlaceholderValueByEnum(TLaminationPlaceholder aPlaceholder) {
    const TLaminationRow& r = kLamination[static_cast<std::size_t>(aPlaceholder)];
    return TranslateText(r.Caption, 99, r.TextId);
}

TPlaceholderDictionary& TLaminationPlaceholderTools::getPlaceholders() {
    if (!fPlaceholderDictionary) {
        auto d = std::make_unique<TPlaceholderDictionary>();
        for (std::size_t i = 0; i < kLamination.size(); ++i) {
            auto p = static_cast<TLaminationPlaceholder>(i);
            if (!fShowItemDataPlaceholder &&
                (p == TLaminationPlaceholder::Ordernumber || p == TLaminationPlaceholder::Surface))
                continue;
            auto v = std::make_unique<TPlaceholderValue>();
            // Only the translated text is filled; OriginalText and EnglishText stay empty in these
            // entries.
            v->TranslatedText = GetPlaceholderValueByEnum(p);
            (*d)[PlaceholderToA(p)] = std::move(v);
        }
        fPlaceholderDictionary = std::move(d);
    }
    return *fPlaceholderDictionary;
}

}  // namespace quor
