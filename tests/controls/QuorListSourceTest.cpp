/*
 * Checks how a list source fills its model. A load runs OnLoad, which creates loose rows with
 * AddNotInList() and passes them to AddItem(); that call either puts a row into the list or frees
 * it, depending on the handlers. The tests follow this path through a first read, a load into
 * another source and handlers that throw. The rest covers the exclusive reference, control
 * records, the stub factory in the shared container, and the key pool.
 */
#include "controls/QuorListSource.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/Quor.Dependency.Container.h"
#include "controls/WinList.OGLStub.h"
#include "controls/winlist.keyInterfacePool.h"
#include "files/objlist.h"

namespace quor {
namespace {

class TestSource : public TQuorBaseListSource {
public:
    // Initialize() is called here and not left to the base constructor, where a virtual call could
    // not yet reach the CreateItems() below.
    explicit TestSource(TComponent* AOwner) : TQuorBaseListSource(AOwner) { Initialize(); }
    std::vector<std::string> Rows{"b", "a"};

protected:
    std::unique_ptr<TQUORBaseListItems> CreateItems() override {
        return std::make_unique<TQUORListItems>(nullptr, 0, 0);
    }
};

TEST(QuorListSource, LoadsOnFirstUseAndFiltersRows) {
    TestSource src(nullptr);
    src.OnLoad = [&](TObject*) {
        for (const auto& r : src.Rows) {
            // The row belongs to no list until AddItem() takes it over; the handler must not use
            // it after that, since a refused row is already freed.
            TQUORBaseListItem* it = src.Items()->AddNotInList();
            it->SetText(r);
            src.AddItem(it);
        }
    };
    src.OnItemValid = [](TObject*, TQUORBaseListItem* it, bool& valid) { valid = it->Text() != "b"; };
    EXPECT_TRUE(src.Items()->LoadNeeded());
    // The model was created with info size 0, so the 17 was set by the source.
    EXPECT_EQ(src.Items()->InfoSize(), 17);
    EXPECT_EQ(src.Items()->count(), 1);  // "b" refused and freed (ASan would see a leak otherwise)
    EXPECT_EQ(src.Items()->GetItem(0)->Text(), "a");
    EXPECT_EQ(src.Items()->InUpdate(), 0);
    EXPECT_EQ(src.EnsureModel(), nullptr);
}

TEST(QuorListSource, LoadItemsToUsesGroupAndRestores) {
    TestSource target(nullptr), other(nullptr);
    // Reading the count completes the target's own first load, so that none is still pending when
    // the other source's rows arrive.
    target.Items()->count();
    other.OnLoad = [&](TObject*) {
        // The handler speaks to its own source throughout, yet the row has to land in the target.
        // Afterwards Items() and Group() of the source must be what they were before, and the row
        // carries the group 7.
        TQUORBaseListItem* it = other.Items()->AddNotInList();
        it->SetText("g");
        other.AddItem(it);
    };
    TQUORBaseListItems* own = other.Items();
    other.LoadItemsTo(&target, 7);
    EXPECT_EQ(other.Items(), own);
    EXPECT_EQ(other.Group(), 0);
    ASSERT_EQ(target.Items()->count(), 1);
    EXPECT_EQ(target.Items()->GetItem(0)->Group, 7);
}

// Rows that count their own destruction.
int gRowsFreed = 0;
struct CountedRow : TQUORListItem {
    using TQUORListItem::TQUORListItem;
    ~CountedRow() override { ++gRowsFreed; }
};
struct CountedItems : TQUORListItems {
    using TQUORListItems::TQUORListItems;
    // Rows are created through this override, so those made by AddNotInList() are counted too.
    TQUORBaseListItem* CreateItem(int32_t AKeyInfoSize) override { return new CountedRow(this, InfoSize(), AKeyInfoSize); }
};
class CountedSource : public TQuorBaseListSource {
public:
    explicit CountedSource(TComponent* AOwner) : TQuorBaseListSource(AOwner) { Initialize(); }

protected:
    std::unique_ptr<TQUORBaseListItems> CreateItems() override { return std::make_unique<CountedItems>(nullptr, 0, 0); }
};

// A validity or add handler that throws: the row handed over is not yet in the list and is
// freed (it was AddItem's to keep or free), and the source loads again afterwards.
TEST(QuorListSource, AddItemHandlersThatThrowFreeTheRowHandedOver) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "OnItemValid" : "OnItemAdd");
        CountedSource src(nullptr);
        bool fail = true;
        src.OnLoad = [&](TObject*) {
            for (const char* t : {"a", "b"}) {
                TQUORBaseListItem* it = src.Items()->AddNotInList();
                it->SetText(t);
                src.AddItem(it);
            }
        };
        // "a" passes and enters the list; the exception comes with "b", while that row is in
        // AddItem's hands.
        auto thrower = [&](TQUORBaseListItem* it) {
            if (fail && it->Text() == "b") throw std::runtime_error("refused");
        };
        if (which == 0)
            src.OnItemValid = [&](TObject*, TQUORBaseListItem* it, bool&) { thrower(it); };
        else
            src.OnItemAdd = [&](TObject*, TQUORBaseListItem* it) { thrower(it); };
        // Reset right before the load, since the source of the previous pass freed its rows when
        // it was destroyed.
        gRowsFreed = 0;
        EXPECT_THROW(src.Load(), std::runtime_error);
        EXPECT_EQ(gRowsFreed, 1) << "the row the handler threw for";
        // The handler would still throw, so this read also shows that count() does not start
        // another load after the failed one.
        ASSERT_EQ(src.Items()->count(), 1);
        // The update bracket has to be closed on the exception path too, or the list would stay
        // locked in updating.
        EXPECT_EQ(src.Items()->InUpdate(), 0);
        fail = false;
        src.Load();
        // Two rows and not three: the second load replaces the "a" left by the failed one.
        EXPECT_EQ(src.Items()->count(), 2);
    }
}

TEST(QuorListSource, SecondReferenceRaises) {
    TestSource src(nullptr);
    src.SetName("Src");
    TComponent a(nullptr), b(nullptr);
    a.SetName("A");
    b.SetName("B");
    src.InitReference(&a);
    try {
        src.InitReference(&b);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Source \"Src\" referenziert bereits auf ein anderes Objekt:A");
    }
    // The refused call leaves the first reference in place.
    EXPECT_EQ(src.Reference(), &a);
    // The source is declared first and so destroyed last; the reference is released while its
    // component still exists.
    src.DoneReference();
}

TEST(QuorListUtilities, PreviewKindsActionNamesAndRecordStore) {
    EXPECT_EQ(GetPreviewFileKind("A.QCD"), pstCAD);
    EXPECT_EQ(GetPreviewFileKind("x/b.cad"), pstCAD);
    EXPECT_EQ(GetPreviewFileKind("a.jpeg"), pstNone);
    EXPECT_EQ(GetPreviewFileKind("p.BMP"), pstBMP);
    // The extension is taken from the last part of the path, so a dot in a directory name does not
    // count.
    EXPECT_EQ(GetPreviewFileKind("dir.jpg/file"), pstNone);
    EXPECT_EQ(BaseListviewActionName(lva_PasteClipboard), "PasteClipboard");

    TComponent form(nullptr), ctl(nullptr), unnamed(nullptr);
    form.SetName("F");
    ctl.SetName("C");
    int32_t first = 1, second = 2;
    // A control without a name gets no record, and neither does a size of zero.
    EXPECT_EQ(StoreControlRecord(&form, &unnamed, 4, &first), nullptr);
    EXPECT_EQ(StoreControlRecord(&form, &ctl, 0, &first), nullptr);
    StoreControlRecord(&form, &ctl, 4, &first);
    // Storing again for the same form and control replaces the earlier value.
    StoreControlRecord(&form, &ctl, 4, &second);
    auto* rec = static_cast<int32_t*>(FindControlRecord(&form, &ctl, 4));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(*rec, 2);
    RemoveControlRecord(&form, &ctl);
    EXPECT_EQ(FindControlRecord(&form, &ctl, 4), nullptr);
    ClearControlRecords();
}

TEST(OGLStubServices, DummyFactoryReplacesEarlierAndIsSingleton) {
    class OtherFactory : public TObject, public IOGLStubFactory {
    public:
        std::shared_ptr<IOGLStub> CreateStub() override { return nullptr; }
    };
    // Registered first on purpose: if it were not replaced, the cast and the stub checks below
    // would fail.
    TQuorDIContainer::Instance().RegisterComponent<OtherFactory>().Implements<IOGLStubFactory>();
    TOGLDummyStubFactory::InitializeDIContainer();
    auto f1 = ResolveOGLStubFactory();
    auto f2 = ResolveOGLStubFactory();
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1, f2);
    EXPECT_NE(std::dynamic_pointer_cast<TOGLDummyStubFactory>(f1), nullptr);
    auto stub = f1->CreateStub();
    ASSERT_NE(stub, nullptr);
    EXPECT_FALSE(stub->IsShowingDrawing());
    EXPECT_FALSE(stub->OwnsImage());
    EXPECT_FALSE(stub->GetBlocksAsHints());
    EXPECT_FALSE(stub->Reserved15() || stub->Reserved18() || stub->Reserved22() || stub->Reserved29());
    // The container is shared by the whole process, so the registration is taken out again.
    TQuorDIContainer::Instance().UnregisterInterface<IOGLStubFactory>();
}

TEST(KeyInterfacePool, AddAndGet) {
    TKeyInterfacePool pool(nullptr);
    auto v = std::make_shared<TOGLDummyStub>();
    pool.AddKey("k", v);
    // The cast compares the address of the IInterface part, which can differ from that of the
    // whole object.
    EXPECT_EQ(pool.GetKey("k").get(), static_cast<IInterface*>(v.get()));
    EXPECT_EQ(pool.GetKey("missing"), nullptr);
    // A key can be added once; a second time raises an error even with the same value.
    EXPECT_THROW(pool.AddKey("k", v), EListError);
}

}  // namespace
}  // namespace quor
