/*
 * Describes a drawing lookup as a kind plus the values that kind needs, behind an interface with
 * one implementation. A key is made by TCadSearchInfo::Create, filled by one of the combined
 * setters or field by field, and then read through the getters, where searchtype tells which
 * sub-keys were meant. No setter checks that kind and fields fit together; keeping them consistent
 * is up to the caller. Keys are handed around as shared pointers, so a change is seen by every
 * holder, and Clone gives an independent set of fields.
 */
#pragma once
// The search key of a drawing: in which master data a list entry's drawing is found, under which
// number and sub-keys, and an optional callback that produces the drawing stream for the entry.
// Reference-counted through the interface (std::shared_ptr); lists compare keys as references.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quor {

// Only named in the callback's signature, so declarations suffice here. Code that calls the
// callback needs the full TStream, because the returned unique_ptr deletes it.
class TObject;
namespace os {
class TStream;
}

// The values follow from the order, 0 to 8, so inserting a kind in the middle renumbers those
// after it. Each kind but the undefined one has a combined setter below that selects it.
enum class tCadSearchRecType : uint8_t {
    csrst_undefined,
    csrst_Kfm,
    csrst_KfmWithTechData,
    csrst_Tuerbesch,
    csrst_Serie,
    csrst_MaterialPaket,
    csrst_TechUnterK,
    csrst_GlasLuefter,
    csrst_RegelPaket
};

// Declared ahead because the callback type takes a key pointer and the interface in turn returns
// that callback type.
class ICadSearchInfo;
using ICadSearchInfoPtr = std::shared_ptr<ICadSearchInfo>;

// Called with the key and the list entry; returns the entry's drawing as a new stream (the
// caller's), or null. Shared, not copied, by the key's setters and Clone.
using tCadSearchRecResolveDrawingCallback =
    std::shared_ptr<std::function<std::unique_ptr<os::TStream>(const ICadSearchInfoPtr& key, TObject* entry)>>;

// Strings are single-byte strings of the system code page, held as given.
class ICadSearchInfo {
public:
    // Virtual so that deleting through an interface pointer also releases the strings and the
    // callback of the implementing class.
    virtual ~ICadSearchInfo() = default;

    virtual tCadSearchRecType searchtype() const = 0;
    // Strings are returned by value: the result stays valid when the key is changed or released,
    // at the price of a copy for each call.
    virtual std::string nummer() const = 0;
    virtual uint8_t art() const = 0;
    // The result may be null, as it is in a new or cleared key, so test the pointer before calling
    // through it.
    virtual tCadSearchRecResolveDrawingCallback ResolveDrawingCallback() const = 0;
    virtual bool UseEntryGuidForAdd() const = 0;
    virtual std::string EntryGuidForAdd() const = 0;
    virtual std::string System() const = 0;
    virtual int32_t subIndex() const = 0;
    virtual std::string serieMaterialPaket() const = 0;
    virtual int32_t subIndexMaterialPaket() const = 0;
    virtual std::string techUnterkSystem() const = 0;
    virtual std::string lueftHerst() const = 0;
    virtual std::string regelpaketSerie() const = 0;
    virtual bool DontBanPreviewLayer() const = 0;

    // The single-field setters change just their own value. Setnummer on a new key, for example,
    // leaves its kind undefined.
    virtual void Setsearchtype(tCadSearchRecType v) = 0;
    virtual void Setnummer(const std::string& v) = 0;
    virtual void Setart(uint8_t v) = 0;
    virtual void SetResolveDrawingCallback(tCadSearchRecResolveDrawingCallback v) = 0;
    // Independent of the id itself: SetEntryGuidForAdd does not turn this switch on, and turning
    // it off does not empty the id.
    virtual void SetUseEntryGuidForAdd(bool v) = 0;
    virtual void SetEntryGuidForAdd(const std::string& v) = 0;
    virtual void SetSystem(const std::string& v) = 0;
    virtual void SetsubIndex(int32_t v) = 0;
    virtual void SetserieMaterialPaket(const std::string& v) = 0;
    virtual void SetsubIndexMaterialPaket(int32_t v) = 0;
    virtual void SettechUnterkSystem(const std::string& v) = 0;
    virtual void SetlueftHerst(const std::string& v) = 0;
    virtual void SetregelpaketSerie(const std::string& v) = 0;
    virtual void SetDontBanPreviewLayer(bool v) = 0;

    // Empties the number and the entry id, undefined kind, no callback, both switches off; the
    // other fields keep their values.
    virtual void Clear() = 0;
    // Changing the clone's fields leaves the original as it was, but state held inside the
    // callback is common to both.
    virtual ICadSearchInfoPtr Clone() const = 0;

    // The combined setters below set the kind together with its fields. They do not call Clear, so
    // callback, switches and entry id survive; call Clear first when a key is reused for another
    // search.
    virtual void SetKfm(const std::string& nummer) = 0;
    // The system is stored in System; SetTechUnterK stores its own in techUnterkSystem, so a
    // reader must pick the field by kind.
    virtual void SetKfmWithTechData(const std::string& system, const std::string& nummer, uint8_t art) = 0;
    virtual void SetTuerbesch(const std::string& nummer, uint8_t art, int32_t subIndex) = 0;
    virtual void SetSerie(const std::string& nummer) = 0;
    // serie and subIndex are read back through serieMaterialPaket and subIndexMaterialPaket, not
    // through subIndex.
    virtual void SetMaterialPaket(const std::string& nummer, const std::string& serie, int32_t subIndex) = 0;
    virtual void SetTechUnterK(const std::string& system, const std::string& nummer) = 0;
    // hersteller is read back through lueftHerst.
    virtual void SetGlasLuefter(const std::string& hersteller, const std::string& nummer) = 0;
    virtual void SetRegelPaket(const std::string& serie, const std::string& nummer) = 0;
};

class TCadSearchInfo : public ICadSearchInfo {
public:
    // Returns the interface pointer, so callers need not depend on the class. The new key has an
    // undefined kind, empty strings, zero numbers, no callback and both switches off.
    static ICadSearchInfoPtr Create() { return std::make_shared<TCadSearchInfo>(); }

    tCadSearchRecType searchtype() const override { return fsearchtype; }
    std::string nummer() const override { return fnummer; }
    uint8_t art() const override { return fart; }
    // The copied pointer keeps the function alive for the caller even if the key is cleared during
    // the call.
    tCadSearchRecResolveDrawingCallback ResolveDrawingCallback() const override { return fResolveDrawingCallback; }
    bool UseEntryGuidForAdd() const override { return fUseEntryGuidForAdd; }
    std::string EntryGuidForAdd() const override { return fEntryGuidForAdd; }
    std::string System() const override { return fSystem; }
    int32_t subIndex() const override { return fsubIndex; }
    std::string serieMaterialPaket() const override { return fserieMaterialPaket; }
    int32_t subIndexMaterialPaket() const override { return fsubIndexMaterialPaket; }
    std::string techUnterkSystem() const override { return ftechUnterkSystem; }
    std::string lueftHerst() const override { return flueftHerst; }
    std::string regelpaketSerie() const override { return fregelpaketSerie; }
    bool DontBanPreviewLayer() const override { return fDontBanPreviewLayer; }

    void Setsearchtype(tCadSearchRecType v) override { fsearchtype = v; }
    void Setnummer(const std::string& v) override { fnummer = v; }
    void Setart(uint8_t v) override { fart = v; }
    // Taken by value and moved, so the reference count is not raised a second time; passing null
    // removes the callback.
    void SetResolveDrawingCallback(tCadSearchRecResolveDrawingCallback v) override { fResolveDrawingCallback = std::move(v); }
    void SetUseEntryGuidForAdd(bool v) override { fUseEntryGuidForAdd = v; }
    void SetEntryGuidForAdd(const std::string& v) override { fEntryGuidForAdd = v; }
    void SetSystem(const std::string& v) override { fSystem = v; }
    void SetsubIndex(int32_t v) override { fsubIndex = v; }
    void SetserieMaterialPaket(const std::string& v) override { fserieMaterialPaket = v; }
    void SetsubIndexMaterialPaket(int32_t v) override { fsubIndexMaterialPaket = v; }
    void SettechUnterkSystem(const std::string& v) override { ftechUnterkSystem = v; }
    void SetlueftHerst(const std::string& v) override { flueftHerst = v; }
    void SetregelpaketSerie(const std::string& v) override { fregelpaketSerie = v; }
    void SetDontBanPreviewLayer(bool v) override { fDontBanPreviewLayer = v; }

    void Clear() override;
    ICadSearchInfoPtr Clone() const override;

    void SetKfm(const std::string& nummer) override;
    void SetKfmWithTechData(const std::string& system, const std::string& nummer, uint8_t art) override;
    void SetTuerbesch(const std::string& nummer, uint8_t art, int32_t subIndex) override;
    void SetSerie(const std::string& nummer) override;
    void SetMaterialPaket(const std::string& nummer, const std::string& serie, int32_t subIndex) override;
    void SetTechUnterK(const std::string& system, const std::string& nummer) override;
    void SetGlasLuefter(const std::string& hersteller, const std::string& nummer) override;
    void SetRegelPaket(const std::string& serie, const std::string& nummer) override;

private:
    // The initialisers define the state of a new key. Clear restores it only for part of the
    // fields, so a cleared key can differ from a new one in art, the sub-indexes and the sub-key
    // strings.
    tCadSearchRecType fsearchtype = tCadSearchRecType::csrst_undefined;
    std::string fnummer;
    uint8_t fart = 0;
    tCadSearchRecResolveDrawingCallback fResolveDrawingCallback;
    bool fUseEntryGuidForAdd = false;
    std::string fEntryGuidForAdd;
    std::string fSystem;
    int32_t fsubIndex = 0;
    std::string fserieMaterialPaket;
    int32_t fsubIndexMaterialPaket = 0;
    std::string ftechUnterkSystem;
    std::string flueftHerst;
    std::string fregelpaketSerie;
    bool fDontBanPreviewLayer = false;
};

}  // namespace quor
