/*
 * Gives article code its supplier services without tying it to the code that implements them. Each
 * accessor asks the DI container for a registered service and otherwise returns a stateless null
 * object, so callers can use the result without a null test. The null objects report "nothing
 * found", hand text back or compare raw bytes.
 */
#include "articles/Articles.Services.h"

#include <cstring>

#include "base/Quor.Dependency.Container.h"

namespace quor {
namespace {

class TNullSupplierFacts : public TObject, public IArticleSupplierFacts {
public:
    bool SupplierFileExists() override { return false; }
    bool FindSupplier(const std::string&, TArticleSupplierFacts& aFacts) override {
        // Clears the caller's struct, so facts of an earlier lookup cannot survive a failed one.
        aFacts = {};
        return false;
    }
    int32_t SupplierCount() override { return 0; }
};

// Byte order in memory, which need not be the order of the GUID texts. Only the sign of the result
// has a meaning.
int32_t CompareGuidBytes(const TGUID& a, const TGUID& b) { return std::memcmp(&a, &b, sizeof(TGUID)); }

class TNullSurfaceColourServices : public TObject, public ISurfaceColourServices {
public:
    std::string ColourText(const t1Oberfl& aValue, const std::string&) override {
        // Surface kind and name joined by a semicolon: art 2 with name "7016" gives "2;7016". The
        // supplier key plays no part.
        return std::to_string(aValue.art) + ";" + aValue.bez().Str();
    }
    std::string DescriptionText(const std::string& aText, const t1Oberfl&, const std::string&) override {
        return aText;
    }
    int32_t CompareCoaterColor(const TGUID& a, const TGUID& b) override { return CompareGuidBytes(a, b); }
    int32_t CompareLaminationColor(const TGUID& a, const TGUID& b) override { return CompareGuidBytes(a, b); }
};

class TNullKfm1307ConverterFactory : public TObject, public IKfm1307ConverterFactory {
public:
    std::shared_ptr<IStammfileConverter> CreateKfm71_80Converter(TFindStammEntryFunc, TKfm1307SubFiles) override { return nullptr; }
    std::shared_ptr<IStammfileConverter> CreateKfm80_71Converter(TFindStammEntryFunc) override { return nullptr; }
};

class TNullSupplierFileLocation : public TObject, public ISupplierFileLocation {
public:
    std::string GetDirectory() override { return {}; }
    void ReInit(const std::string&) override {}
};

class TNullArticlePriceClasses : public TObject, public IArticlePriceClasses {
public:
    // Returns false even when the caller passes aFatal as true, and leaves the record untouched,
    // so the result must still be tested.
    bool FindPriceClass(const std::string&, bool, std::vector<uint8_t>&) override { return false; }
};

template <class I, class TNull>
std::shared_ptr<I> ResolveOrNull() {
    // The container is asked on every call, so a service registered after the fallback was first
    // handed out is used from the next call on.
    if (auto registered = TQuorDIContainer::Instance().Resolve<I>()) return registered;
    // One instance per pair of interface and null class, built on first need; the language makes
    // this initialisation thread-safe.
    static const std::shared_ptr<I> fallback = std::make_shared<TNull>();
    return fallback;
}

}  // namespace

std::shared_ptr<ISupplierFileLocation> SupplierFileLocation() {
    return ResolveOrNull<ISupplierFileLocation, TNullSupplierFileLocation>();
}
std::shared_ptr<IArticleSupplierFacts> ArticleSupplierFacts() {
    return ResolveOrNull<IArticleSupplierFacts, TNullSupplierFacts>();
}
std::shared_ptr<ISurfaceColourServices> SurfaceColourServices() {
    return ResolveOrNull<ISurfaceColourServices, TNullSurfaceColourServices>();
}
std::shared_ptr<IKfm1307ConverterFactory> Kfm1307ConverterFactory() {
    return ResolveOrNull<IKfm1307ConverterFactory, TNullKfm1307ConverterFactory>();
}

std::shared_ptr<IArticlePriceClasses> ArticlePriceClasses() {
    return ResolveOrNull<IArticlePriceClasses, TNullArticlePriceClasses>();
}

}  // namespace quor
