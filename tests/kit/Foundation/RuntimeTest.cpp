#include "kit/Foundation/VNKRuntime.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using platform::foundation::Value;
using platform::runtime::ClassRegistry;
using platform::runtime::Method;
using platform::runtime::Property;
using vorn::test::LogCapture;

namespace {

struct RuntimeTest : ::testing::Test {
    static void SetUpTestSuite() {
        ClassRegistry::registerProtocol({"RTBase", {"NSObject"}, {{"base", "v@:"}}, {}, {}, {}, {}});
        ClassRegistry::registerProtocol({"RTDerived", {"RTBase"}, {{"derived", "v@:"}}, {{"maybe", "v@:"}}, {}, {}, {}});
        ClassRegistry::defineClass("RTRoot", "NSObject", {"RTDerived"}, {Property{"delegate", "T@\"<RTDerived>\",W,N,V_delegate"}},
                                   {Method{"run", "v@:", [](auto*, auto&) { return Value("root"); }}});
        ClassRegistry::defineClass("RTChild", "RTRoot");
        ClassRegistry::defineClass("RTGrandChild", "RTChild");
        ClassRegistry::defineClass("AVHidden", "NSObject", {"RTDerived"});
        ClassRegistry::defineClass("RTProxy", "NSObject", {"RTDerived"})->isProxy = true;
    }
    static std::vector<std::string> names(const std::function<void(const VNKRuntime::Each<VNKClass>&)>& enumeration) {
        std::vector<std::string> out;
        enumeration([&](VNKClass cls, bool*) { out.push_back(cls->name); });
        return out;
    }
};

TEST_F(RuntimeTest, EnumerationsSkipHiddenClassesAndStopWhenAsked) {
    auto derived = ClassRegistry::protocolNamed("RTDerived");
    auto all = names([](auto& b) { VNKRuntime::eachClass(b); });
    EXPECT_NE(std::find(all.begin(), all.end(), "RTRoot"), all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), "AVHidden") + std::count(all.begin(), all.end(), "RTProxy"), 0);
    // Only classes that adopt the protocol themselves.
    EXPECT_EQ(names([&](auto& b) { VNKRuntime::eachClassConformingToProtocol(derived, b); }), std::vector<std::string>{"RTRoot"});
    auto root = ClassRegistry::classNamed("RTRoot");
    EXPECT_EQ(names([&](auto& b) { VNKRuntime::eachSubclassOfClass(root, b); }), (std::vector<std::string>{"RTChild", "RTGrandChild"}));
    EXPECT_TRUE(names([](auto& b) { VNKRuntime::eachSubclassOfClass(ClassRegistry::classNamed("RTGrandChild"), b); }).empty());
    std::vector<VNKClass> metas;
    VNKRuntime::eachSubclassOfClass(root->metaclass, [&](VNKClass cls, bool*) { metas.push_back(cls); });
    EXPECT_EQ(metas, (std::vector<VNKClass>{ClassRegistry::classNamed("RTChild")->metaclass,
                                            ClassRegistry::classNamed("RTGrandChild")->metaclass}));

    int calls = 0;
    auto stopAtOnce = [&](auto, bool* stop) {
        ++calls;
        *stop = true;
    };
    VNKRuntime::eachClass(stopAtOnce);
    VNKRuntime::eachSubclassOfClass(root, stopAtOnce);
    VNKRuntime::eachProtocol(stopAtOnce);
    VNKRuntime::eachProtocolOfProtocol(derived, stopAtOnce);
    EXPECT_EQ(calls, 4);
    int descriptions = 0;
    VNKRuntime::eachMethodDescriptionOfProtocolInstance(derived, true, [&](auto&, auto&, bool* stop) {
        ++descriptions;
        *stop = true;
    });
    EXPECT_EQ(descriptions, 2);  // stopping the required list does not skip the optional one
}

TEST_F(RuntimeTest, MethodsAreAddedReplacedAndExchangedByName) {
    auto child = ClassRegistry::classNamed("RTChild");
    auto implementation = [](const char* text) { return [text](auto*, auto&) { return Value(text); }; };
    auto run = [&](VNKClass cls, const std::string& name) {
        return ClassRegistry::lookupMethod(cls, name)->implementation(nullptr, {}).stringValue();
    };
    EXPECT_TRUE(VNKRuntime::addMethodToClassWithSelectorTypesReplace(child, "stop", "v@:", false, implementation("stop")));
    EXPECT_FALSE(VNKRuntime::addMethodToClassWithSelectorTypesReplace(child, "stop", "v@:", false, implementation("other")));
    EXPECT_EQ(run(child, "stop"), "stop");
    EXPECT_TRUE(VNKRuntime::addMethodToClassWithSelectorTypesReplace(child, "stop", "v@:", true, implementation("replaced")));
    EXPECT_EQ(run(child, "stop"), "replaced");

    // Exchanging an inherited method changes the subclass only.
    VNKRuntime::addMethodToClassWithSelectorTypesReplace(child, "vn_run", "v@:", false, implementation("hooked"));
    VNKRuntime::swizzleMethodInClassWithSelectorUsingPrefix(child, "run", "vn_");
    EXPECT_EQ(run(child, "run"), "hooked");
    EXPECT_EQ(run(child, "vn_run"), "root");
    EXPECT_EQ(run(ClassRegistry::classNamed("RTRoot"), "run"), "root");

    LogCapture log;
    VNKRuntime::swizzleMethodInClassWithSelectorUsingPrefix(child, "missing", "vn_");
    EXPECT_EQ(log.count("Error swizzling missing"), 1u);
    EXPECT_EQ(VNKRuntime::addClassWithNameSuperclass("RTChild", nullptr, [](VNKClass) { FAIL(); }), nullptr);
}

TEST_F(RuntimeTest, AContainerClassLendsItsPrefixedMethodsAndPropertiesAreCopied) {
    auto text = [](const char* t) { return [t](auto*, auto&) { return Value(t); }; };
    auto container = ClassRegistry::defineClass(
        "RTContainer", "NSObject", {}, {},
        {Method{"_P_run", "v@:", text("container")}, Method{"_P_missing", "v@:", text("lost")}, Method{"plain", "v@:", text("plain")}});
    auto target = VNKRuntime::addClassWithNameSuperclass("RTTarget", ClassRegistry::classNamed("RTRoot"), [&](VNKClass cls) {
        VNKRuntime::eachMethodOfClass(container, [&](VNKRuntimeMethod& m, bool*) {
            if (m.selector() == "plain") {
                EXPECT_TRUE(VNKRuntime::copyMethodToClassReplace(m, cls, false));
            }
        });
    });
    LogCapture log;
    VNKRuntime::swizzleClassWithMethodsInContainerClassUsingPrefix(target, container, "_P_");
    auto run = [&](const std::string& name) {
        return ClassRegistry::lookupMethod(target, name)->implementation(nullptr, {}).stringValue();
    };
    EXPECT_EQ(run("run"), "container");
    EXPECT_EQ(run("_P_run"), "root");
    EXPECT_EQ(run("plain"), "plain");
    EXPECT_EQ(log.count("Error swizzling _P_missing in RTTarget from container class RTContainer"), 1u);

    auto delegate = VNKRuntime::propertyOfClassWithName(ClassRegistry::classNamed("RTRoot"), "delegate");
    EXPECT_TRUE(VNKRuntime::addPropertyToClass(*delegate, target));
    EXPECT_FALSE(VNKRuntime::addPropertyToClass(*delegate, target));
    EXPECT_TRUE(VNKRuntime::addPropertyToClassReplace(*delegate, target, true));
    EXPECT_EQ(target->properties.size(), 1u);
}

TEST_F(RuntimeTest, PropertiesKnowTheirAccessorsAndDeclaredProtocols) {
    auto property = VNKRuntime::propertyOfClassWithName(ClassRegistry::classNamed("RTRoot"), "delegate");
    ASSERT_TRUE(property);
    EXPECT_EQ(property->getter(), "delegate");
    EXPECT_EQ(property->setter(), "setDelegate:");
    EXPECT_EQ(property->ivarName(), "_delegate");
    EXPECT_TRUE(property->attributes().weak);
    EXPECT_EQ(property->objectClass(), nullptr);
    ASSERT_TRUE(property->objectProtocols());
    EXPECT_EQ(*property->objectProtocols(), std::vector<VNKProtocol>{ClassRegistry::protocolNamed("RTDerived")});
    for (auto* name : {"RTDerived", "RTBase", "NSObject"})
        EXPECT_TRUE(property->conformsToProtocol(ClassRegistry::protocolNamed(name))) << name;

    Property typed{"queue", "T@\"NSObject<RTBase><Unknown>\",R,&"};
    VNKRuntimeProperty queue(&typed);
    EXPECT_EQ(queue.objectClass(), ClassRegistry::classNamed("NSObject"));
    EXPECT_EQ(queue.objectProtocols()->size(), 1u);
    EXPECT_TRUE(queue.isReadonly());
    Property plain{"count", "TQ,N,GitemCount"};
    EXPECT_FALSE(VNKRuntimeProperty(&plain).objectProtocols());
    EXPECT_EQ(VNKRuntimeProperty(&plain).getter(), "itemCount");
}

TEST_F(RuntimeTest, ValuesAreBoxedByTypeCode) {
    struct Case {
        char type;
        Value boxed;
    } cases[] = {{'C', Value(uint64_t(255))}, {'c', Value(int64_t(-1))},  {'B', Value(true)},           {'S', Value(uint64_t(511))},
                 {'s', Value(int64_t(511))},  {'i', Value(int64_t(511))}, {'Q', Value(uint64_t(0x1FF))}};
    for (auto& c : cases) EXPECT_EQ(VNKRuntime::objectForValueWithType(0x1FF, c.type), c.boxed) << c.type;
    EXPECT_EQ(VNKRuntime::valueForObjectWithType(Value(true), 'B'), 1u);
    EXPECT_EQ(VNKRuntime::valueForObjectWithType(Value(int64_t(-1)), 'q'), ~uint64_t(0));
    EXPECT_EQ(VNKRuntime::valueForObjectWithType(Value(uint64_t(255)), 'C'), 255u);
    LogCapture log;
    EXPECT_TRUE(VNKRuntime::objectForValueWithType(1, 'd').isNil());
    EXPECT_EQ(log.count("Can't handle value of type d"), 1u);
}

TEST_F(RuntimeTest, SelectorsNameTheirParametersAndBoxTheirArguments) {
    EXPECT_EQ(VNKRuntime::parameterNamesForSelectorWithPrefix("valueForKey:", "valueFor"), std::vector<std::string>{"key"});
    EXPECT_EQ(VNKRuntime::parameterNamesForSelectorWithPrefix("metricsEventWithName:interaction:properties:", "metricsEventWith"),
              (std::vector<std::string>{"name", "interaction", "properties"}));

    double d = 2.5;
    uint64_t slots[4] = {0xFFFFFFFF, 0x1FF, 0, 7};
    std::memcpy(&slots[2], &d, sizeof d);
    auto parameters =
        VNKRuntime::parametersForSelectorWithTypesPrefixArgs("eventWithCount:flag:rate:total:", "v@:icdq", "eventWith", slots);
    using P = std::pair<std::string, Value>;
    EXPECT_EQ(
        parameters,
        (std::vector<P>{{"count", Value(int64_t(-1))}, {"flag", Value(int64_t(-1))}, {"rate", Value(2.5)}, {"total", Value(int64_t(7))}}));

    LogCapture log;
    parameters = VNKRuntime::parametersForSelectorWithTypesPrefixArgs("withA:b:", "v@:{S=ii}i", "with", slots);
    EXPECT_TRUE(parameters.empty());
    EXPECT_EQ(log.count("Can't handle parameter of unexpected type {S=ii}"), 1u);
}

}  // namespace
