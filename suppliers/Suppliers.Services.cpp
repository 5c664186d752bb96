/*
 * Connects the supplier units to the article layer, which asks for them through interfaces in the
 * dependency container. One service answers supplier facts from the shared supplier.xml instance;
 * the other passes surface texts and colour comparisons on to the text and coater-colour units.
 * Start-up and shutdown run under one mutex, and a flag keeps the registration from being made
 * twice.
 */
#include "suppliers/Suppliers.Services.h"

#include <mutex>

#include "articles/Articles.Services.h"
#include "base/Quor.Dependency.Container.h"
#include "suppliers/CoaterColors.h"
#include "suppliers/Kfm71.Converters.h"
#include "suppliers/SupplierChecks.h"
#include "suppliers/SupplierConverter.h"
#include "suppliers/SupplierXMLFile.h"
#include "suppliers/SurfaceColorTexts.h"

namespace quor {

namespace {

// Supplier facts from the shared supplier.xml; without it there is no supplier file.
class TSupplierFactsService : public TObject, public IArticleSupplierFacts {
public:
    bool SupplierFileExists() override {
        TSupplierXMLFile* f = TSupplierXMLFile::DefaultInstance();
        return f && f->FileExists();
    }
    bool FindSupplier(const std::string& aSupplierKey, TArticleSupplierFacts& aFacts) override {
        // The facts are reset before the first exit, so a caller that gets false sees default
        // values and nothing from an earlier look-up.
        aFacts = {};
        TSupplierXMLFile* f = TSupplierXMLFile::DefaultInstance();
        if (!f || !f->FileExists()) return false;
        ISupplier s = f->GetSupplier(aSupplierKey, false);
        if (!s) return false;
        aFacts.ShortName = s->GetShortName();
        aFacts.MainLanguage = static_cast<uint8_t>(s->GetMainLanguage());
        aFacts.Hidden = s->GetIsHidden();
        aFacts.Standalone = s->GetIsStandalone();
        aFacts.CurrentPriceVariant = s->GetCurrentPriceVariantName();
        return true;
    }
    int32_t SupplierCount() override {
        TSupplierXMLFile* f = TSupplierXMLFile::DefaultInstance();
        return f && f->FileExists() ? f->GetSize() : 0;
    }
};

// Colour texts as articles show them: not detailed, without extension, with coater details.
class TSurfaceColourService : public TObject, public ISurfaceColourServices {
public:
    std::string ColourText(const t1Oberfl& aValue, const std::string& aSupplierKey) override {
        return GetSurfaceColorText(aSupplierKey, aValue, false, false, false, true);
    }
    // The surface value and the supplier key play no part here: the placeholders of the text are
    // replaced without the output-language flag.
    std::string DescriptionText(const std::string& aText, const t1Oberfl&, const std::string&) override {
        return ReplaceTextPlaceholders(aText, false);
    }
    int32_t CompareCoaterColor(const TGUID& a, const TGUID& b) override { return TCoaterColorAccess::CompareColor(a, b); }
    int32_t CompareLaminationColor(const TGUID& a, const TGUID& b) override {
        return TCoaterColorAccess::CompareLaminationColor(a, b);
    }
};

std::mutex gLock;
bool gRegistered = false;

}  // namespace

void InitSupplierServices() {
    std::lock_guard g(gLock);
    // These three calls stand before the flag test and so run on each call; the flag guards the
    // container registration alone.
    TCoaterColorAccess::InitializeResources();
    InitSupplierChecks();
    InstallSupplierConverter();
    if (gRegistered) return;
    auto& di = TQuorDIContainer::Instance();
    auto facts = std::make_shared<TSupplierFactsService>();
    auto colours = std::make_shared<TSurfaceColourService>();
    // The factory lambda holds the shared pointer, so each request gets the same object, which
    // lives at least as long as the registration.
    di.RegisterComponent<TSupplierFactsService>().Implements<IArticleSupplierFacts>().AsCustomCreate(
        [facts] { return facts; });
    di.RegisterComponent<TSurfaceColourService>().Implements<ISurfaceColourServices>().AsCustomCreate(
        [colours] { return colours; });
    auto converters = std::make_shared<TKfm1307ConverterFactory>();
    di.RegisterComponent<TKfm1307ConverterFactory>().Implements<IKfm1307ConverterFactory>().AsCustomCreate(
        [converters] { return converters; });
    gRegistered = true;
}

void FinalizeSupplierServices() {
    std::lock_guard g(gLock);
    if (!gRegistered) return;
    auto& di = TQuorDIContainer::Instance();
    di.UnregisterInterface<IArticleSupplierFacts>();
    di.UnregisterInterface<ISurfaceColourServices>();
    di.UnregisterInterface<IKfm1307ConverterFactory>();
    SupplierForbiddenHook = nullptr;
    // Empty steps take the converter's functions out again, so a format conversion asked for after
    // this point fails and leaves the older file in place.
    SetSupplierFileConversion({});
    gRegistered = false;
}

}  // namespace quor
