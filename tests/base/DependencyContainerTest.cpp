/*
 * Exercises a dependency container in which a registration ties a class to the interfaces it
 * answers for, and Resolve takes the first match and returns a new or a shared object. The tests
 * set up registrations by chained calls, resolve, and then compare object identity, the Greet text
 * or the exception. The process-wide container outlives a single test, so its test frees it before
 * and after use. The last tests cover constructor lookup, arguments passed on by Resolve, and
 * objects that hand out interfaces without reference counting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/IInterfaceTools.h"
#include "base/Quor.Dependency.Container.h"

namespace quor {
namespace {

// The IID identifies the interface at run time, where no C++ type is at hand, as in
// ImplementsInterface and QueryInterface. It must differ from that of IFarewell. Virtual
// inheritance leaves an object with several interfaces a single IInterface base.
class IGreeter : public virtual IInterface {
public:
    static constexpr TGUID IID = "{0F6C2B8E-6E44-4E0B-9B65-1D2A8E0C0A01}"_guid;
    virtual std::string Greet() = 0;
};

class IFarewell : public virtual IInterface {
public:
    static constexpr TGUID IID = "{0F6C2B8E-6E44-4E0B-9B65-1D2A8E0C0A02}"_guid;
    virtual std::string Bye() = 0;
};

class TGreeterA : public TObject, public IGreeter {
public:
    std::string Greet() override { return "A"; }
};
class TGreeterB : public TObject, public IGreeter {
public:
    std::string Greet() override { return "B"; }
};
// Inherits everything from TGreeterA, so a null result when resolving it shows that a base class
// registration does not serve derived types.
class TGreeterChild : public TGreeterA {};
class TPlain : public TObject {};
struct TRecord {
    int x;
};

// A slow constructor, so that concurrent first resolves overlap.
class TSlowSingleton : public TObject, public IGreeter {
public:
    TSlowSingleton() {
        ++Created;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string Greet() override { return "slow"; }
    // Atomic because constructors could overlap if the container let two threads in. It is static
    // and keeps its count between tests, so a test must reset it first.
    static inline std::atomic<int> Created{0};
};

// Each test works on a container of its own; the process-wide one is tested separately.
class DIContainer : public ::testing::Test {
protected:
    TQuorDIContainer container;
};

TEST_F(DIContainer, ResolvesInterfaceToNewInstancesOrNull) {
    container.RegisterComponent<TGreeterA>().Implements<IGreeter>();
    auto first = container.Resolve<IGreeter>();
    auto second = container.Resolve<IGreeter>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Greet(), "A");
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(container.Resolve<IFarewell>(), nullptr);
}

TEST_F(DIContainer, SingletonIsOneObjectHeldOnceByRegistration) {
    container.RegisterComponent<TGreeterA>().Implements<IGreeter>().AsSingleton();
    std::shared_ptr<IGreeter> a, b;
    container.Resolve<IGreeter>(a);
    container.Resolve<IGreeter>(b);
    EXPECT_EQ(a.get(), b.get());
    // A higher count would mean that the container holds a further reference, and a lower one that
    // the registration does not own its singleton.
    EXPECT_EQ(a.use_count(), 3);  // two callers and the registration
}

TEST_F(DIContainer, NamesSelectRegistrationsFirstMatchDecides) {
    container.RegisterComponent<TGreeterA>().Implements<IGreeter>().SetName("A");
    container.RegisterComponent<TGreeterB>().Implements<IGreeter>().SetName("B");
    std::shared_ptr<IGreeter> g;
    container.Resolve<IGreeter>("B", {}, g);
    EXPECT_EQ(g->Greet(), "B");
    container.Resolve<IGreeter>("", {}, g);
    EXPECT_EQ(g->Greet(), "A");
    // Names are case-sensitive. A failed lookup also clears the output: g held the A greeter
    // before this call.
    container.Resolve<IGreeter>("b", {}, g);
    EXPECT_EQ(g, nullptr);
}

TEST_F(DIContainer, DisabledFirstMatchGivesNullEvenWithLaterMatch) {
    bool enabled = false;
    // The condition is evaluated on Resolve, not at registration, so flipping enabled changes the
    // next result. A disabled first match ends the search and B is not used as a fallback. The
    // lambda refers to the local variable, which must live as long as Resolve may be called.
    container.RegisterComponent<TGreeterA>().Implements<IGreeter>().Enabled([&] { return enabled; });
    container.RegisterComponent<TGreeterB>().Implements<IGreeter>();
    EXPECT_EQ(container.Resolve<IGreeter>(), nullptr);
    enabled = true;
    EXPECT_EQ(container.Resolve<IGreeter>()->Greet(), "A");
}

TEST_F(DIContainer, UnregisterRemovesOnlyFirstMatch) {
    container.RegisterComponent<TGreeterA>().Implements<IGreeter>();
    container.RegisterComponent<TGreeterB>().Implements<IGreeter>();
    container.UnregisterInterface<IGreeter>();
    EXPECT_EQ(container.Resolve<IGreeter>()->Greet(), "B");
    container.UnregisterInterface<IGreeter>();
    EXPECT_EQ(container.Resolve<IGreeter>(), nullptr);
    container.UnregisterInterface<IGreeter>();  // nothing left: no error
    container.UnregisterInterface<TPlain>();
    EXPECT_EQ(container.Registrations()->Count(), 0);
}

TEST_F(DIContainer, DuplicateInterfaceKeptAndResolutionUnchanged) {
    // The chained calls return the registration itself, so r can be inspected afterwards. The
    // interface list does not filter duplicates, hence a count of 2.
    auto& r = container.RegisterComponent<TGreeterA>().Implements<IGreeter>().Implements<IGreeter>();
    EXPECT_EQ(r.ImplementingInterfaces()->Count(), 2);
    EXPECT_TRUE(r.ImplementsInterface(IGreeter::IID));
    EXPECT_FALSE(r.ImplementsInterface(IFarewell::IID));
    EXPECT_EQ(container.Resolve<IGreeter>()->Greet(), "A");
}

TEST_F(DIContainer, ClassResolveMatchesExactTypeOnly) {
    container.RegisterComponent<TGreeterA>();
    EXPECT_NE(container.Resolve<TGreeterA>(), nullptr);
    EXPECT_EQ(container.Resolve<TGreeterChild>(), nullptr);
    EXPECT_EQ(container.Resolve<TObject>(), nullptr);
}

TEST_F(DIContainer, RegistrationErrors) {
    // Turns the outcome into one string, so that exception class and message are compared
    // together; "ok" means that nothing was thrown.
    auto message = [](auto f) -> std::string {
        try {
            f();
        } catch (const Exception& e) {
            return ExceptionClassName(e) + ": " + e.Message();
        }
        return "ok";
    };
    EXPECT_EQ(message([&] { container.RegisterComponent<TRecord>(); }),
              "EInvalidOpException: RegisterComponent only allows classes");
    EXPECT_EQ(message([&] { container.RegisterComponent<IGreeter>(); }),
              "EInvalidOpException: RegisterComponent only allows classes");
    EXPECT_EQ(message([&] { container.RegisterComponent<int>(); }),
              "EInvalidOpException: RegisterComponent only allows classes");
    // The three refused calls must not leave a half-built registration behind.
    EXPECT_EQ(container.Registrations()->Count(), 0);
    auto& r = container.RegisterComponent<TGreeterA>();
    EXPECT_EQ(message([&] { r.Implements<TPlain>(); }),
              "EInvalidOpException: Implements<T> only allows Interfaces");
    EXPECT_EQ(r.ImplementingInterfaces()->Count(), 0);
    EXPECT_EQ(message([] { TQuorDIRegistration(nullptr); }), "EInsufficientRtti: ATypeInfo can`t be nil");
    EXPECT_EQ(message([] { TQuorDIRegistration(TypeInfo<TRecord>()); }),
              "EInvalidOpException: ATypeInfo must be kind of Class");
}

TEST_F(DIContainer, ObjectNotImplementingInterfaceIsInvalidCast) {
    // Implements takes the promise unchecked, although TPlain has no IGreeter. The mismatch shows
    // up on Resolve, when the created object is cast.
    container.RegisterComponent<TPlain>().Implements<IGreeter>();
    EXPECT_THROW(container.Resolve<IGreeter>(), EInvalidCast);
}

TEST_F(DIContainer, CustomCreateAndFailedSingletonRetries) {
    int attempts = 0;
    // The factory replaces the constructor and may return another class than the registered one,
    // here TGreeterB. Its first call throws, which must not mark the singleton as created: the
    // second Resolve calls it again and keeps the object, and the third reuses it. That makes 2
    // attempts for 3 resolves.
    container.RegisterComponent<TGreeterA>()
        .Implements<IGreeter>()
        .AsSingleton()
        .AsCustomCreate([&]() -> std::shared_ptr<TObject> {
            if (++attempts == 1) throw EInvalidOpException("not yet");
            return std::make_shared<TGreeterB>();
        });
    EXPECT_THROW(container.Resolve<IGreeter>(), EInvalidOpException);
    EXPECT_EQ(container.Resolve<IGreeter>()->Greet(), "B");
    container.Resolve<IGreeter>();
    EXPECT_EQ(attempts, 2);
}

TEST_F(DIContainer, ConcurrentFirstResolveOfSingletonYieldsOneInstance) {
    TSlowSingleton::Created = 0;
    container.RegisterComponent<TSlowSingleton>().Implements<IGreeter>().AsSingleton();
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<IGreeter>> seen(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Threads start one after another, so they wait on go; released together, their first resolves
    // overlap during the 20 ms constructor.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Each thread writes its own slot of a vector that is no longer resized, so no lock is
            // needed. The slots are read after join.
            container.Resolve<IGreeter>(seen[static_cast<std::size_t>(i)]);
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(TSlowSingleton::Created, 1);
    for (auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
}

TEST(DIContainerInstance, ProcessWideContainerIsCreatedOnceUnderContention) {
    // Drops an instance left by earlier code, so that the threads below really race to create it.
    TQuorDIContainer::FreeResources();
    std::vector<TQuorDIContainer*> seen(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &TQuorDIContainer::Instance(); });
    for (auto& t : threads) t.join();
    for (auto* c : seen) EXPECT_EQ(c, seen[0]);
    TQuorDIContainer::Instance().RegisterComponent<TGreeterA>().Implements<IGreeter>();
    EXPECT_EQ(TQuorDIContainer::Instance().Resolve<IGreeter>()->Greet(), "A");
    TQuorDIContainer::FreeResources();
    EXPECT_EQ(TQuorDIContainer::Instance().Resolve<IGreeter>(), nullptr);  // a fresh container
    TQuorDIContainer::FreeResources();
}

// ---- reflection and interface tools ----

class TNeedsArgument : public TObject {
public:
    // Has no default constructor, so reflection finds none by itself and a factory has to be
    // registered.
    explicit TNeedsArgument(int v) : value(v) {}
    int value;
};

class TOwned : public TNoRefCountedObject, public IGreeter {
public:
    std::string Greet() override { return "owned"; }
};

TEST(Reflection, ConstructorLookup) {
    EXPECT_EQ(GetConstructorMethod(nullptr), nullptr);
    EXPECT_EQ(GetConstructorMethod(TypeInfo<TNeedsArgument>()), nullptr);
    EXPECT_EQ(GetConstructorMethod(TypeInfo<TRecord>()), nullptr);
    const TRttiMethod* ctor = GetConstructorMethod(TypeInfo<TGreeterA>());
    // Fatal on failure, because ctor is dereferenced next.
    ASSERT_NE(ctor, nullptr);
    EXPECT_EQ(ctor->ParamCount, 0);
    EXPECT_NE(std::dynamic_pointer_cast<TGreeterA>(ctor->Invoke({})), nullptr);
    EXPECT_EQ(TypeInfo<TGreeterA>()->Name, "TGreeterA");
    // The expected name has no namespace and keeps the space between closing brackets.
    EXPECT_EQ(TypeNameOf(typeid(TSingleton<TList<TGUID>>)), "TSingleton<TList<TGUID> >");
    EXPECT_EQ(TypeInfo<IGreeter>()->Kind, TTypeKind::tkInterface);
    EXPECT_EQ(TypeInfo<IGreeter>()->Guid, IGreeter::IID);
}

TEST(Reflection, RegisteredConstructorReceivesResolveArguments) {
    // The factory unpacks the arguments that Resolve passes on as TValue; AsType<int> has to match
    // the type given to TValue::From.
    RegisterConstructor<TNeedsArgument>(1, [](const std::vector<TValue>& args) {
        return std::make_shared<TNeedsArgument>(args.at(0).AsType<int>());
    });
    TQuorDIContainer container;
    container.RegisterComponent<TNeedsArgument>();
    std::shared_ptr<TNeedsArgument> obj;
    container.Resolve<TNeedsArgument>("", {TValue::From(42)}, obj);
    EXPECT_EQ(obj->value, 42);
    // A missing argument is reported as EInvalidOpException, not as the std::out_of_range that
    // args.at(0) would throw.
    EXPECT_THROW(container.Resolve<TNeedsArgument>(obj), EInvalidOpException);  // no argument
}

TEST(Reflection, DefaultInterfaceNeverCountsAndAnswersNoInterface) {
    std::shared_ptr<IUnknown> a, b;
    GetDefaultInterface(a);
    GetDefaultInterface(b);
    EXPECT_EQ(a.get(), b.get());
    for (int i = 0; i < 3; ++i) {
        // A result of -1 stands for "not counted": the shared object's life does not depend on
        // balanced calls, and b still works after a is dropped.
        EXPECT_EQ(a->_AddRef(), -1);
        EXPECT_EQ(a->_Release(), -1);
    }
    // Starts with a non-null pointer, its own address, so the null check below proves that
    // QueryInterface clears the output on refusal.
    void* obj = &obj;
    EXPECT_EQ(a->QueryInterface(IGreeter::IID, obj), E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    a.reset();
    EXPECT_EQ(b->_Release(), -1);
}

TEST(InterfaceTools, NoRefCountedObjectAnswersItsInterfaces) {
    TOwned owned;
    // The results are discarded; the calls make sure that type information for both interfaces
    // exists before QueryInterface looks them up by IID alone.
    TypeInfo<IGreeter>();
    TypeInfo<IFarewell>();
    void* obj = nullptr;
    EXPECT_EQ(owned.QueryInterface(IGreeter::IID, obj), S_OK);
    // The cast from void* is valid only if QueryInterface stored an IGreeter pointer and not the
    // address of the whole object, which may differ.
    EXPECT_EQ(static_cast<IGreeter*>(obj)->Greet(), "owned");
    EXPECT_EQ(owned.QueryInterface(IFarewell::IID, obj), E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(owned._AddRef(), -1);
    EXPECT_EQ(owned._Release(), -1);
    {
        auto ref = owned.AsInterface<IGreeter>();
        EXPECT_EQ(ref->Greet(), "owned");
    }  // dropping the reference leaves the owner's object alone
    EXPECT_EQ(owned.Greet(), "owned");
    EXPECT_EQ(owned.AsInterface<IFarewell>(), nullptr);
}

}  // namespace
}  // namespace quor
