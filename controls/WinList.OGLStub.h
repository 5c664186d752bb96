#pragma once
// The OpenGL back end of the drawing preview, reached only through IOGLStub. This system has no
// back end: the list view's start-up registers a factory whose stubs do nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/System.h"
#include "platform/ui/Types.h"

namespace quor {

class IQuorPreviewObserver;
class TControl;

// The preview panel and its drawing image travel as opaque objects: this layer only passes them.
using TOGLPreviewRef = TObject*;
using TOGLImageRef = void*;
using TOGLValue = intptr_t;
using TOGLNotifyEvent = std::function<void(TObject* Sender)>;
using TOGLStateChangeEvent = std::function<void()>;

// Operations keep the order and shape of the back-end interface; the unnamed ones are reserved.
class IOGLStub : public virtual IInterface {
public:
    static constexpr TGUID IID = "{69604015-5679-4628-8D05-18B03A863D36}"_guid;
    virtual void RunCad(TOGLPreviewRef aPreview, TOGLImageRef aImage, bool aCorrectedColors) = 0;
    virtual void RunFullscreen(const std::string& aCaption) = 0;
    virtual void Reserved3(TOGLValue a, TOGLValue b) = 0;
    virtual void RunAutocad(TOGLImageRef aImage) = 0;
    virtual void RunMegacad(TOGLImageRef aImage) = 0;
    virtual void InitOGL() = 0;
    virtual bool IsShowingDrawing() = 0;
    virtual void Reserved8() = 0;
    virtual void Reserved9() = 0;
    virtual void CreatePanel(TOGLPreviewRef aPreview, TOGLNotifyEvent aOnDblClick) = 0;
    virtual void FreePanel() = 0;
    virtual void RegisterObserver(std::shared_ptr<IQuorPreviewObserver> aObserver) = 0;
    virtual void UnregisterAllObservers() = 0;
    virtual void Reserved14(TOGLValue a) = 0;
    virtual bool Reserved15() = 0;
    virtual void SetPanelVisible(bool aVisible) = 0;
    virtual void ShowDrawing(TOGLPreviewRef aPreview, TControl* aParent, bool& aCorrectedColors, bool aShowColors,
                             TOGLImageRef aImage) = 0;
    virtual bool Reserved18() = 0;
    virtual void SetShowRulers(bool aShow) = 0;
    virtual bool OwnsImage() = 0;
    virtual void ReleaseImage(bool aFree) = 0;
    virtual bool Reserved22() = 0;
    virtual void Reserved23(bool a) = 0;
    virtual bool GetBlocksAsHints() = 0;
    virtual void SetBlocksAsHints(bool aValue) = 0;
    virtual void Reserved26(TOGLValue a) = 0;
    virtual void SetOnStateChange(TOGLStateChangeEvent aEvent) = 0;
    virtual void SetMaterialColorMap(std::unique_ptr<std::map<int32_t, TColor>> aMap) = 0;
    virtual bool Reserved29() = 0;
};

class IOGLStubFactory : public virtual IInterface {
public:
    static constexpr TGUID IID = "{F741FEB7-B772-40EE-B328-CD90F9D3ADAE}"_guid;
    virtual std::shared_ptr<IOGLStub> CreateStub() = 0;
};

class TOGLDummyStub : public TObject, public IOGLStub {
public:
    void RunCad(TOGLPreviewRef, TOGLImageRef, bool) override {}
    void RunFullscreen(const std::string&) override {}
    void Reserved3(TOGLValue, TOGLValue) override {}
    void RunAutocad(TOGLImageRef) override {}
    void RunMegacad(TOGLImageRef) override {}
    void InitOGL() override {}
    bool IsShowingDrawing() override { return false; }
    void Reserved8() override {}
    void Reserved9() override {}
    void CreatePanel(TOGLPreviewRef, TOGLNotifyEvent) override {}
    void FreePanel() override {}
    void RegisterObserver(std::shared_ptr<IQuorPreviewObserver>) override {}
    void UnregisterAllObservers() override {}
    void Reserved14(TOGLValue) override {}
    bool Reserved15() override { return false; }
    void SetPanelVisible(bool) override {}
    void ShowDrawing(TOGLPreviewRef, TControl*, bool&, bool, TOGLImageRef) override {}
    bool Reserved18() override { return false; }
    void SetShowRulers(bool) override {}
    bool OwnsImage() override { return false; }
    void ReleaseImage(bool) override {}
    bool Reserved22() override { return false; }
    void Reserved23(bool) override {}
    bool GetBlocksAsHints() override { return false; }
    void SetBlocksAsHints(bool) override {}
    void Reserved26(TOGLValue) override {}
    void SetOnStateChange(TOGLStateChangeEvent) override {}
    void SetMaterialColorMap(std::unique_ptr<std::map<int32_t, TColor>>) override {}
    bool Reserved29() override { return false; }
};

class TOGLDummyStubFactory : public TObject, public IOGLStubFactory {
public:
    std::shared_ptr<IOGLStub> CreateStub() override { return std::make_shared<TOGLDummyStub>(); }
    // Replaces the first factory registered before, and registers the dummy as a singleton.
    static void InitializeDIContainer();
};

// The factory of the first matching registration, null when none is registered.
std::shared_ptr<IOGLStubFactory> ResolveOGLStubFactory();

}  // namespace quor
