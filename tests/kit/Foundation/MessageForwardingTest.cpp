#include "kit/Foundation/VNKMessageForwardingAssistant.h"
#include "kit/Foundation/VNKProxies.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

using platform::foundation::Value;
using platform::runtime::ClassRegistry;
using platform::runtime::Method;
using platform::runtime::ProtocolInfo;
using vorn::test::LogCapture;

namespace {

const ProtocolInfo* baseProtocol() {
    return ClassRegistry::registerProtocol({"ForwardingBase", {}, {{"identifier", "@@:"}}, {{"name", "@@:"}}, {}, {}, {}});
}
const ProtocolInfo* derivedProtocol() {
    baseProtocol();
    return ClassRegistry::registerProtocol({"ForwardingDerived", {"ForwardingBase", "NSObject"}, {{"connect", "v@:"}}, {}, {}, {}, {}});
}

// Answers "identifier" and "connect" and, by key, "description".
class ForwardingTarget : public platform::runtime::Object {
    VN_CLASS(ForwardingTarget, Object)
    static void registerClass() {
        if (ClassRegistry::classNamed("ForwardingTarget")) return;
        ClassRegistry::defineClass("ForwardingTarget", "NSObject", {"ForwardingDerived"}, {},
                                   {Method{"identifier", "@@:", nullptr}, Method{"connect", "v@:", nullptr}});
    }
    std::string identifier() const { return "target-id"; }
    Value valueForKey(const std::string& key) const override { return key == "description" ? Value("target") : Value(); }
};

class Forwarder : public platform::runtime::Object, public VNKMessageForwardingParticipant {
    VN_CLASS(Forwarder, Object)
    // The participant's own operations hand on what is forwarded.
    std::string identifier() {
        if (auto target = forwardingTargetForSelector<ForwardingTarget>("identifier")) return target->identifier();
        return "own-id";
    }
};

struct MessageForwardingTest : ::testing::Test {
    void SetUp() override {
        ForwardingTarget::registerClass();
        if (!ClassRegistry::classNamed("Forwarder")) {
            ClassRegistry::defineClass("Forwarder", "NSObject", {}, {}, {Method{"identifier", "@@:", nullptr}});
        }
    }
    ScopedFeatureAssistantProvider features;
    LogCapture log;
    std::shared_ptr<Forwarder> forwarder = vn::make<Forwarder>();
    std::shared_ptr<ForwardingTarget> target = std::make_shared<ForwardingTarget>();

    std::vector<std::string> mapped() {
        std::vector<std::string> names;
        for (auto& [name, object] : forwarder->assistantOfKind<VNKMessageForwardingAssistant>()->selectorMap()) names.push_back(name);
        return names;
    }
};

TEST_F(MessageForwardingTest, SelectorsAreForwardedUntilStoppedOrGivenNoTarget) {
    EXPECT_EQ(forwarder->identifier(), "own-id");
    forwarder->forwardMessagesWithSelectorToObject("identifier", target);
    EXPECT_EQ(forwarder->identifier(), "target-id");
    forwarder->forwardMessagesWithSelectorToObject("identifier", nullptr);
    EXPECT_EQ(forwarder->identifier(), "own-id");
    forwarder->forwardMessagesWithSelectorToObject("identifier", target);
    forwarder->stopForwardingMessagesWithSelector("identifier");
    EXPECT_TRUE(mapped().empty());
}

TEST_F(MessageForwardingTest, ProtocolsForwardTheirRefinedProtocolsButStopOnlyTheirOwn) {
    forwarder->forwardMessagesForProtocolToObject(derivedProtocol(), target);
    auto all = mapped();
    for (auto* name : {"connect", "identifier", "name", "description", "respondsToSelector:", "debugDescription"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    }
    // Key-value reads of a forwarded name reach the target.
    EXPECT_EQ(*forwarder->forwardingValueForKey("description")->string(), "target");
    EXPECT_EQ(forwarder->forwardingValueForKey("unmapped"), std::nullopt);

    forwarder->stopForwardingMessagesForProtocol(derivedProtocol());
    all = mapped();
    EXPECT_EQ(std::count(all.begin(), all.end(), "connect"), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), "identifier"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "description"), 1);
}

TEST_F(MessageForwardingTest, RespondsWhenTheTargetAnswersElseByItsOwnClass) {
    forwarder->forwardMessagesWithSelectorToObject("connect", target);
    forwarder->forwardMessagesWithSelectorToObject("name", target);  // the target does not implement it
    struct Case {
        const char* selector;
        bool responds;
    } cases[] = {{"connect", true}, {"name", false}, {"identifier", true}, {"disconnect", false}};
    for (auto& c : cases) EXPECT_EQ(forwarder->forwardingRespondsToSelector(c.selector), c.responds) << c.selector;
}

// ---- proxies

TEST(Proxies, NilStoresAreSwallowedOnlyForSetObjectForKey) {
    platform::foundation::Dictionary dictionary{{"kept", 1}, {"removed", 2}};
    vnk_ignoringNilValues(dictionary, [](VNKNilIgnoringDictionary& d) {
        d.setObjectForKey(Value(), "kept");
        d.setObjectForKey(Value(), "missing");
        d.setObjectForKey("v", "stored");
        d.setObjectForKeyedSubscript(Value(), "removed");
    });
    EXPECT_EQ(dictionary.allKeys(), (std::vector<std::string>{"kept", "stored"}));
    EXPECT_EQ(dictionary.objectForKey("kept").intValue(), 1);
}

TEST(Proxies, AFilterSwallowsOnlyWhatItChooses) {
    LogCapture log;
    ForwardingTarget::registerClass();
    auto proxied = std::make_shared<ForwardingTarget>();
    VNKMessageFilteringProxy proxy(proxied);
    proxy.filterMessagesWithSelectorUsingBlock("connect", [](const platform::foundation::Array& args) { return args.at(0).isNil(); });
    int calls = 0;
    auto invoke = [&] {
        ++calls;
        return Value(true);
    };
    EXPECT_TRUE(proxy.forwardInvocation("connect", {Value(1)}, invoke).boolValue());
    EXPECT_TRUE(proxy.forwardInvocation("connect", {Value()}, invoke).isNil());
    EXPECT_TRUE(proxy.forwardInvocation("identifier", {Value()}, invoke).boolValue());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(log.count("Invalid parameter not satisfying"), 0u);

    proxy.filterMessagesWithSelectorUsingBlock("connect", nullptr);
    proxy.filterMessagesWithSelectorUsingBlock("unknown", nullptr);
    EXPECT_EQ(log.count("Invalid parameter not satisfying: !self.messageFilters[key]"), 1u);
    EXPECT_EQ(log.count("Invalid parameter not satisfying: [self.proxiedObject respondsToSelector:sel]"), 1u);
}

TEST(Proxies, WrappersDropMessagesOnceTheirObjectIsGone) {
    ForwardingTarget::registerClass();
    auto object = std::make_shared<ForwardingTarget>();
    auto proxy = VNKWeakProxy::initWithObject(object);
    auto optional = vnk_optional(object);
    EXPECT_EQ(vnk_optional(object), optional);
    EXPECT_EQ(vnk_optional(optional), optional);
    EXPECT_EQ(VNKOptionalWrapper::initWithObject(nullptr), nullptr);
    EXPECT_TRUE(VNKWeakProxy::initWithObject(nullptr));

    for (VNKWeakWrapperBase* wrapper : {static_cast<VNKWeakWrapperBase*>(proxy.get()), static_cast<VNKWeakWrapperBase*>(optional.get())}) {
        EXPECT_EQ(wrapper->send(&ForwardingTarget::identifier), "target-id");
        EXPECT_TRUE(wrapper->isKindOfClassNamed("ForwardingTarget"));
        EXPECT_TRUE(wrapper->isKindOfClassNamed(wrapper->className()));
        EXPECT_TRUE(wrapper->isEqual(*object));
        EXPECT_TRUE(wrapper->respondsToSelector("connect"));
    }
    object.reset();
    for (VNKWeakWrapperBase* wrapper : {static_cast<VNKWeakWrapperBase*>(proxy.get()), static_cast<VNKWeakWrapperBase*>(optional.get())}) {
        EXPECT_EQ(wrapper->send(&ForwardingTarget::identifier), "");
        EXPECT_FALSE(wrapper->isKindOfClassNamed("ForwardingTarget"));
        EXPECT_FALSE(wrapper->respondsToSelector("connect"));
        EXPECT_NE(wrapper->description().find(">((null))"), std::string::npos) << wrapper->description();
    }
    EXPECT_EQ(optional->wrappedObjectClass(), "ForwardingTarget");
}

}  // namespace
