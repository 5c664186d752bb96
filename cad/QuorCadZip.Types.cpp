/*
 * Implements resetting, copying and the per-kind filling of a drawing search key. Each filling
 * method sets the kind and the fields belonging to it and leaves all others alone, so a reused key
 * carries older values along.
 */
#include "cad/QuorCadZip.Types.h"

namespace quor {

void TCadSearchInfo::Clear() {
    fnummer.clear();
    fEntryGuidForAdd.clear();
    fsearchtype = tCadSearchRecType::csrst_undefined;
    fResolveDrawingCallback.reset();
    fUseEntryGuidForAdd = false;
    fDontBanPreviewLayer = false;
}

// Copies field by field through the accessors, so a new field must be added here or clones lose
// it. The callback pointer is copied, and both keys then call the same function object.
ICadSearchInfoPtr TCadSearchInfo::Clone() const {
    auto c = Create();
    c->Setsearchtype(searchtype());
    c->Setnummer(nummer());
    c->Setart(art());
    c->SetResolveDrawingCallback(ResolveDrawingCallback());
    c->SetUseEntryGuidForAdd(UseEntryGuidForAdd());
    c->SetEntryGuidForAdd(EntryGuidForAdd());
    c->SetSystem(System());
    c->SetsubIndex(subIndex());
    c->SetserieMaterialPaket(serieMaterialPaket());
    c->SetsubIndexMaterialPaket(subIndexMaterialPaket());
    c->SettechUnterkSystem(techUnterkSystem());
    c->SetlueftHerst(lueftHerst());
    c->SetregelpaketSerie(regelpaketSerie());
    c->SetDontBanPreviewLayer(DontBanPreviewLayer());
    return c;
}

void TCadSearchInfo::SetKfm(const std::string& nummer) {
    fsearchtype = tCadSearchRecType::csrst_Kfm;
    fnummer = nummer;
}

void TCadSearchInfo::SetKfmWithTechData(const std::string& system, const std::string& nummer, uint8_t art) {
    fsearchtype = tCadSearchRecType::csrst_KfmWithTechData;
    fSystem = system;
    fnummer = nummer;
    fart = art;
}

// The sub-index goes to fsubIndex; SetMaterialPaket has its own field, so the two do not overwrite
// each other.
void TCadSearchInfo::SetTuerbesch(const std::string& nummer, uint8_t art, int32_t subIndex) {
    fsearchtype = tCadSearchRecType::csrst_Tuerbesch;
    fnummer = nummer;
    fart = art;
    fsubIndex = subIndex;
}

// The series is itself the thing searched for, so it goes into fnummer and not into one of the
// series sub-keys.
void TCadSearchInfo::SetSerie(const std::string& nummer) {
    fsearchtype = tCadSearchRecType::csrst_Serie;
    fnummer = nummer;
}

void TCadSearchInfo::SetMaterialPaket(const std::string& nummer, const std::string& serie, int32_t subIndex) {
    fsearchtype = tCadSearchRecType::csrst_MaterialPaket;
    fnummer = nummer;
    fserieMaterialPaket = serie;
    fsubIndexMaterialPaket = subIndex;
}

void TCadSearchInfo::SetTechUnterK(const std::string& system, const std::string& nummer) {
    fsearchtype = tCadSearchRecType::csrst_TechUnterK;
    ftechUnterkSystem = system;
    fnummer = nummer;
}

void TCadSearchInfo::SetGlasLuefter(const std::string& hersteller, const std::string& nummer) {
    fsearchtype = tCadSearchRecType::csrst_GlasLuefter;
    flueftHerst = hersteller;
    fnummer = nummer;
}

// The series comes first here but second in SetMaterialPaket; both are strings, so swapped
// arguments would compile.
void TCadSearchInfo::SetRegelPaket(const std::string& serie, const std::string& nummer) {
    fsearchtype = tCadSearchRecType::csrst_RegelPaket;
    fregelpaketSerie = serie;
    fnummer = nummer;
}

}  // namespace quor
