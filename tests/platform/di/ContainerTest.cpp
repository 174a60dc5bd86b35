/*
 * Checks the dependency container through small definitions whose initializers leave traces:
 * counters, lists of names, and links between objects. Most tests register definitions through a
 * closure, request objects by key or by type, and compare pointers to see what was shared and what
 * was made anew. The first request also loads the container, so counts and order in a test include
 * the singletons made at that moment. Programming errors are expected to log an assertion and
 * yield null, while an exception from an initializer passes through to the caller.
 */
#include "platform/di/Container.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using platform::di::Arguments;
using platform::di::Assembly;
using platform::di::Container;
using platform::di::Registry;
using platform::di::Scope;
using platform::foundation::Value;

namespace {

// The links record what the container handed to an initializer or a property setter, so that a
// test can compare identities afterwards.
struct Thing : platform::runtime::Object {
    VN_CLASS(Thing, Object)
    explicit Thing(std::string name = {}) : name(std::move(name)) {}
    std::string name;
    std::shared_ptr<Thing> partner;
    std::shared_ptr<Thing> second;
    Value argument;
};

// Not an object of the runtime: asked for through an interface it implements.
struct Sink {
    virtual ~Sink() = default;
    int flags = 0;
};
struct ConsoleSink : Sink {};

// An assembly whose definitions the test hands in as a closure.
class TestAssembly : public Assembly {
public:
    explicit TestAssembly(std::function<void(Registry&)> body, std::string name = "TestAssembly")
        : body_(std::move(body)), name_(std::move(name)) {}
    std::string assemblyName() const override { return name_; }
    void registerDefinitions(Registry& registry) override { body_(registry); }

private:
    std::function<void(Registry&)> body_;
    std::string name_;
};

// Initializers run later, on request, so whatever the closure captures by reference has to outlive
// the last request made to the container.
std::shared_ptr<Container> containerWith(std::function<void(Registry&)> body) {
    return Container::create({std::make_shared<TestAssembly>(std::move(body))});
}

}  // namespace

TEST(Container, ScopesShareAsTheySay) {
    std::atomic<int> made{0};
    auto c = containerWith([&](Registry& r) {
        r.define<Thing>("single").scope(Scope::Singleton).initializer([&](Container&) {
            ++made;
            return std::make_shared<Thing>("s");
        });
        r.define<Thing>("proto").scope(Scope::Prototype).initializer([](Container&) { return std::make_shared<Thing>("p"); });
        // No scope is named here. The checks below show what that means: one object within a
        // single outer request, a new one for the next.
        r.define<Thing>("graph").initializer([](Container&) { return std::make_shared<Thing>("g"); });
        // Two references to one object-graph definition inside one request.
        r.define<Thing>("pair").scope(Scope::Prototype).initializer([](Container& c) {
            auto t = std::make_shared<Thing>("pair");
            t->partner = c.get<Thing>("graph");
            t->second = c.get<Thing>("graph");
            return t;
        });
        r.define<Thing>("withPlayer:").initializerWithArguments([](Container&, const Arguments& a) {
            auto t = std::make_shared<Thing>("listener");
            t->argument = a.at(0);
            return t;
        });
    });
    EXPECT_EQ(c->get<Thing>("single"), c->get<Thing>("single"));
    // Two requests, one creation: the second was answered with the stored object.
    EXPECT_EQ(made, 1);
    EXPECT_NE(c->get<Thing>("proto"), c->get<Thing>("proto"));
    EXPECT_NE(c->get<Thing>("graph"), c->get<Thing>("graph"));
    auto pair = c->get<Thing>("pair");
    ASSERT_TRUE(pair->partner);
    // Both lookups ran inside the one request for "pair", so they share an object, unlike the two
    // separate requests for "graph" above.
    EXPECT_EQ(pair->partner, pair->second);

    auto player = std::make_shared<Thing>("player");
    auto first = c->get<Thing>("withPlayer:", {Value(player)});
    auto second = c->get<Thing>("withPlayer:", {Value(player)});
    ASSERT_TRUE(first && second);
    // Equal arguments do not make the requests share a result; each call runs the initializer
    // again.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->argument.object(), player);
}

// The singletons sit in the second assembly, behind the prototype and the lazy ones, so the
// expected order cannot come from simply walking all definitions from the start.
TEST(Container, FirstRequestEvenOfAPrototypeMakesEverySingletonAndTheLazyOnesTheyName) {
    std::vector<std::string> made;
    auto c = Container::create({std::make_shared<TestAssembly>([&](Registry& r) {
                                    r.define<Thing>("proto").scope(Scope::Prototype).initializer([&](Container&) {
                                        made.push_back("proto");
                                        return std::make_shared<Thing>();
                                    });
                                    r.define<Thing>("URIGenerator").scope(Scope::LazySingleton).initializer([&](Container&) {
                                        made.push_back("URIGenerator");
                                        return std::make_shared<Thing>();
                                    });
                                    r.define<Thing>("unnamedLazy").scope(Scope::LazySingleton).initializer([&](Container&) {
                                        made.push_back("unnamedLazy");
                                        return std::make_shared<Thing>();
                                    });
                                }),
                                std::make_shared<TestAssembly>([&](Registry& r) {
                                    r.define<Thing>("evaluatorFactory").scope(Scope::Singleton).initializer([&](Container& c) {
                                        // Noted before the dependency is requested, which is why
                                        // "evaluatorFactory" stands ahead of "URIGenerator" in the
                                        // expected list.
                                        made.push_back("evaluatorFactory");
                                        auto t = std::make_shared<Thing>();
                                        t->partner = c.get<Thing>("URIGenerator");
                                        return t;
                                    });
                                    r.define<Thing>("other").scope(Scope::Singleton).initializer([&](Container&) {
                                        made.push_back("other");
                                        return std::make_shared<Thing>();
                                    });
                                })});
    EXPECT_FALSE(c->isLoaded());
    EXPECT_TRUE(made.empty());
    // The result is dropped; the call matters for the load it sets off.
    c->get<Thing>("proto");
    EXPECT_TRUE(c->isLoaded());
    // Loading makes both singletons first, and the requested prototype comes last. "unnamedLazy"
    // is missing because no initializer asked for it.
    EXPECT_EQ(made, (std::vector<std::string>{"evaluatorFactory", "URIGenerator", "other", "proto"}));
    EXPECT_EQ(c->get<Thing>("evaluatorFactory")->partner, c->get<Thing>("URIGenerator"));
}

TEST(Container, ChildDefinitionsInheritCreationPropertiesAndScope) {
    auto c = containerWith([](Registry& r) {
        r.define<Sink>("fullLogFormatter").scope(Scope::Prototype).initializer([](Container&) {
            auto s = std::make_shared<ConsoleSink>();
            s->flags = 0b11111;
            return s;
        });
        // Has no initializer of its own: the parent's creates the object with 0b11111, then this
        // setter masks it to 0b11000.
        r.define<Sink>("basicLogFormatter").parent("fullLogFormatter").setProperty("flags", [](Sink& s, Container&) {
            s.flags &= 0b11000;
        });
        r.define<ConsoleSink>("console").scope(Scope::Singleton).initializer([](Container&) { return std::make_shared<ConsoleSink>(); });
        r.define<Sink>("ttyLogFormatter").parent("basicLogFormatter").setProperty("includeFreeMemory", [](Sink& s, Container&) {
            s.flags &= 0b10000;
        });
    });
    // This is the check that proves the scope was inherited. Two unequal objects, as compared
    // below, would also come from a definition that names no scope.
    EXPECT_EQ(c->scopeOf("basicLogFormatter"), Scope::Prototype);
    auto basic = c->get<Sink>("basicLogFormatter");
    EXPECT_NE(basic, c->get<Sink>("basicLogFormatter"));
    EXPECT_EQ(basic->flags, 0b11000);
    // Creation comes from two levels up: 0b11111 masked with 0b10000 leaves 0b10000. Masks give
    // the same result in any order, so this does not pin the order in which parent and child
    // setters run.
    EXPECT_EQ(c->get<Sink>("ttyLogFormatter")->flags, 0b10000);
    // A class outside the object hierarchy is asked for as any class it derives from.
    auto console = c->get<ConsoleSink>("console");
    ASSERT_TRUE(console);
    // Defined as ConsoleSink but requested as Sink: the lookup must accept the base class and
    // still return the same singleton.
    EXPECT_EQ(c->get<Sink>("console"), console);
}

// The cloud takes the device component factory in its initializer; the factory takes the cloud
// as a property. Either may be asked for first.
class PropertyCycleTest : public testing::TestWithParam<std::string> {};

// Two initializers that need each other could never finish, so one side of the cycle is a
// property. The factory can be constructed without its cloud and receives it afterwards, while the
// cloud's initializer already gets a usable factory.
TEST_P(PropertyCycleTest, ResolvesInEitherOrderToOneCloud) {
    auto c = containerWith([](Registry& r) {
        r.define<Thing>("cloud").scope(Scope::Singleton).initializer([](Container& c) {
            auto cloud = std::make_shared<Thing>("cloud");
            cloud->partner = c.get<Thing>("deviceComponentFactory");
            return cloud;
        });
        r.define<Thing>("deviceComponentFactory")
            .scope(Scope::Singleton)
            .initializer([](Container&) { return std::make_shared<Thing>("factory"); })
            .injectProperty<Thing>("cloud", "cloud", [](Thing& f, std::shared_ptr<Thing> cloud) { f.partner = std::move(cloud); });
        r.define<Thing>("third").scope(Scope::Singleton).initializer([](Container& c) {
            auto t = std::make_shared<Thing>("third");
            t->partner = c.get<Thing>("deviceComponentFactory");
            // The factory already knows its cloud when a third object receives it.
            t->second = t->partner ? t->partner->partner : nullptr;
            return t;
        });
    });
    // Installed before the first request, because that request loads the container and could
    // already log.
    vorn::test::LogCapture log;
    auto first = c->get<Thing>(GetParam());
    ASSERT_TRUE(first);
    auto cloud = c->get<Thing>("cloud");
    auto factory = c->get<Thing>("deviceComponentFactory");
    ASSERT_TRUE(cloud && factory);
    EXPECT_EQ(cloud->partner, factory);
    EXPECT_EQ(factory->partner, cloud);
    EXPECT_EQ(c->get<Thing>("third")->second, cloud);
    // A cycle through a property is legal and must stay silent, unlike the one through two
    // initializers in the next test.
    EXPECT_EQ(log.count("Assertion failure"), 0u);
}

// Each value runs the test with a container of its own, so each key really is the first one
// requested.
INSTANTIATE_TEST_SUITE_P(Container, PropertyCycleTest, testing::Values("cloud", "deviceComponentFactory", "third"));

TEST(Container, ProgrammingErrorsLogAndYieldNull) {
    auto c = containerWith([](Registry& r) {
        // "a" and "b" each need the other in their initializers, so neither can be completed
        // first.
        r.define<Thing>("a").initializer([](Container& c) {
            auto t = std::make_shared<Thing>("a");
            t->partner = c.get<Thing>("b");
            return t;
        });
        r.define<Thing>("b").initializer([](Container& c) {
            auto t = std::make_shared<Thing>("b");
            t->partner = c.get<Thing>("a");
            return t;
        });
        r.define<Thing>("single").scope(Scope::Singleton).initializer([](Container&) { return std::make_shared<Thing>(); });
        r.define<Thing>("notification").scope(Scope::Prototype).initializerWithArguments([](Container&, const Arguments& a) {
            auto t = std::make_shared<Thing>("notification");
            t->argument = a.at(0);
            return t;
        });
        // The 0 is the position of the argument that selects the case: "Notification" there leads
        // to the definition "notification".
        r.defineOption("assistantOfKind:forParticipant:", 0, {{Value("Notification"), "notification"}});
        r.define<Thing>("one").initializer([](Container&) { return std::make_shared<Thing>(); });
        r.define<Thing>("two").initializer([](Container&) { return std::make_shared<Thing>(); });
    });
    struct Case {
        std::string key;
        Arguments arguments;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"unknown", {}, "No definition for key 'unknown'"},
        {"a", {}, "depends on itself through its initializers"},
        {"single", {Value("x")}, "takes no runtime arguments"},
        {"assistantOfKind:forParticipant:", {Value("Metrics"), Value("p")}, "No case of option"},
    };
    for (const auto& k : cases) {
        // A fresh capture for each case keeps the messages of earlier cases out of the counts.
        vorn::test::LogCapture log;
        EXPECT_FALSE(c->instance(k.key, k.arguments)) << k.key;
        EXPECT_EQ(log.count(k.reason), 1u) << k.key;
        // Exactly one assertion for each request, also for the cycle, where the error arises
        // inside a nested request.
        EXPECT_EQ(log.count("Assertion failure"), 1u) << k.key;
    }
    {
        vorn::test::LogCapture log;
        // Many definitions here are of class Thing, so the type alone cannot pick one; the
        // container refuses instead of choosing.
        EXPECT_FALSE(c->getByType<Thing>());
        EXPECT_EQ(log.count("Several definitions of class"), 1u);
    }
    // The option passes the remaining arguments to the definition of the matching case.
    auto assistant = c->get<Thing>("assistantOfKind:forParticipant:", {Value("Notification"), Value("participant")});
    ASSERT_TRUE(assistant);
    // The selecting argument is used up: "participant" was second in the request but is at
    // position 0 for the definition.
    EXPECT_EQ(assistant->argument.stringValue(), "participant");
    // The container is still usable after every error.
    EXPECT_TRUE(c->get<Thing>("single"));
}

// A null result must not be stored as the singleton, or "starter" would stay null for good.
TEST(Container, AFailedCreationIsTriedAgainAtTheNextRequest) {
    int attempts = 0;
    auto c = containerWith([&](Registry& r) {
        r.define<Thing>("starter").scope(Scope::Singleton).initializer([&](Container&) {
            // Null for attempts 1 and 2; the third passes the test 3 < 3 as false and creates the
            // object.
            return ++attempts < 3 ? nullptr : std::make_shared<Thing>("starter");
        });
        r.define<Thing>("holder").scope(Scope::Singleton).initializer([](Container& c) {
            auto t = std::make_shared<Thing>();
            t->partner = c.get<Thing>("starter");
            return t;
        });
    });
    // This first request loads both singletons. The holder was itself created, so it is kept, with
    // the null it received.
    EXPECT_FALSE(c->get<Thing>("holder")->partner);
    EXPECT_EQ(attempts, 2);  // at load, once alone and once for the holder
    EXPECT_TRUE(c->get<Thing>("starter"));
    EXPECT_EQ(c->get<Thing>("starter"), c->get<Thing>("starter"));
    // The third attempt succeeded and was stored, so the two requests that follow it do not raise
    // the count.
    EXPECT_EQ(attempts, 3);
}

TEST(Container, ByTypeAndOverride) {
    auto c = containerWith([](Registry& r) {
        r.define<Thing>("appInfo").scope(Scope::Singleton).initializer([](Container&) { return std::make_shared<Thing>("real"); });
        r.define<Sink>("sink").scope(Scope::Singleton).initializer([](Container&) { return std::make_shared<ConsoleSink>(); });
    });
    // Comes before the first request, so the singleton has not been created yet when its
    // definition is replaced.
    c->override("appInfo", [](Container&, const Arguments&) { return platform::di::Instance::of(std::make_shared<Thing>("fake")); });
    // Also shows that the override took the place of the definition: a second one of class Thing
    // would make the lookup by type ambiguous.
    EXPECT_EQ(c->getByType<Thing>()->name, "fake");
    EXPECT_EQ(c->getByType<Sink>(), c->get<Sink>("sink"));
}

// The gate holds the load open inside an initializer, so the test decides when it ends and needs
// no sleeps.
TEST(Container, ARequestFromAnotherThreadDuringLoadWaitsOneFromAnInitializerProceeds) {
    std::atomic<bool> loadingStarted{false};
    vorn::test::Gate release;
    std::shared_ptr<Thing> seenInside;
    auto c = containerWith([&](Registry& r) {
        r.define<Thing>("early").scope(Scope::LazySingleton).initializer([](Container&) { return std::make_shared<Thing>("early"); });
        r.define<Thing>("slow").scope(Scope::Singleton).initializer([&](Container& c) {
            seenInside = c.get<Thing>("early");  // same thread, lock held: proceeds
            // Set after the nested lookup, so once the main thread sees it, the request from
            // within the initializer has already returned.
            loadingStarted = true;
            release.wait();
            return std::make_shared<Thing>("slow");
        });
    });
    // Runs on its own thread because this request blocks until the gate opens, and the main thread
    // is the one that opens it.
    std::thread loader([&] { c->get<Thing>("slow"); });
    while (!loadingStarted) std::this_thread::yield();
    std::atomic<bool> otherDone{false};
    std::shared_ptr<Thing> otherSaw;
    std::thread other([&] {
        otherSaw = c->get<Thing>("slow");
        otherDone = true;
    });
    // The load still holds the lock, so the other request cannot have been answered.
    EXPECT_FALSE(otherDone);
    // Must come before the joins: both threads are waiting for this load, and joining first would
    // never end.
    release.release();
    loader.join();
    other.join();
    // The plain pointers written by the threads are read only after the joins, which make those
    // writes visible here.
    EXPECT_TRUE(seenInside);
    ASSERT_TRUE(otherSaw);
    EXPECT_EQ(otherSaw->name, "slow");
}

TEST(Container, AThrowingInitializerLeavesTheContainerOutsideAnyRequest) {
    bool fail = true;
    auto c = containerWith([&](Registry& r) {
        r.define<Thing>("graph").initializer([](Container&) { return std::make_shared<Thing>("g"); });
        r.define<Thing>("fragile").scope(Scope::Prototype).initializer([&](Container& c) {
            auto t = std::make_shared<Thing>("fragile");
            // Fetched before the throw, so the failing request already holds an object-graph
            // instance that must not survive it.
            t->partner = c.get<Thing>("graph");
            if (fail) throw std::runtime_error("broken collaborator");
            return t;
        });
    });
    EXPECT_THROW(c->get<Thing>("fragile"), std::runtime_error);
    // Later requests are top-level ones again: an object-graph definition is new for each.
    EXPECT_NE(c->get<Thing>("graph"), c->get<Thing>("graph"));
    fail = false;
    // The key that threw works again, so the failure left no mark that it is still being created.
    EXPECT_TRUE(c->get<Thing>("fragile"));
}

// The argument grows with each step (0, 1, 2 and so on), so no request repeats an earlier one and
// only the depth of nesting can stop the chain.
TEST(Container, ARunawayChainOfRuntimeArgumentsStopsWithTheAssertion) {
    auto c = containerWith([](Registry& r) {
        r.define<Thing>("chain:").scope(Scope::Prototype).initializerWithArguments([](Container& c, const Arguments& a) {
            auto t = std::make_shared<Thing>();
            t->partner = c.get<Thing>("chain:", {Value(a.at(0).intValue() + 1)});
            return t;
        });
    });
    vorn::test::LogCapture log;
    // Only the innermost request is refused. Its caller gets a null partner and finishes normally,
    // and so does every level above, so the outermost object exists.
    EXPECT_TRUE(c->get<Thing>("chain:", {Value(int64_t(0))}));
    // Each object asks for just one more, so the limit is met a single time.
    EXPECT_EQ(log.count("is nested too deeply"), 1u);
}
