/*
 * Tests surrogate objects, which implement a settings protocol at run time and turn each getter or
 * setter into a key path request. The tests register small protocols and build a graph that works
 * out the path from the root to the nested ones. A controller from that graph hands out surrogates
 * and passes reads and writes of scalars to a recording delegate, whose lists show which key paths
 * were asked for. The delegate has to be set before accessors are used.
 */
#include "kit/Settings/VNKSettingsProtocols.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using platform::foundation::Value;
using platform::runtime::ClassRegistry;

namespace {

// A small graph: Root.x is a B, B.y a C, C holds scalars; Root also refines Base, whose shared
// property is typed with L1 while Root's own is typed with L2 (which refines L1).
void registerTestProtocols() {
    // The protocol registry is shared by the whole process, so the names are registered once and
    // not again for each test.
    static std::once_flag once;
    std::call_once(once, [] {
        // The type codes are those of Objective-C: q is a 64-bit integer, B a Boolean and f a
        // float. R makes "fixed" read-only, so its class must have no setter for it.
        VNKRegisterSettingsProtocol("SGTestC", {},
                                    {VNKSettingsValueProperty("z", "q"), VNKSettingsValueProperty("flag", "B"),
                                     VNKSettingsValueProperty("ratio", "f"), platform::runtime::Property{"fixed", "TQ,R,N"}});
        VNKRegisterSettingsProtocol("SGTestB", {}, {VNKSettingsGroupProperty("y", "SGTestC")});
        VNKRegisterSettingsProtocol("SGTestL1", {}, {VNKSettingsValueProperty("one", "B")});
        VNKRegisterSettingsProtocol("SGTestL2", {"SGTestL1"}, {VNKSettingsValueProperty("two", "B")});
        VNKRegisterSettingsProtocol("SGTestBase", {}, {VNKSettingsGroupProperty("shared", "SGTestL1")});
        // Declares "shared" again with the narrower type L2. The key path tests depend on this
        // declaration taking the place of the one in SGTestBase.
        VNKRegisterSettingsProtocol("SGTestRoot", {"SGTestBase"},
                                    {VNKSettingsGroupProperty("x", "SGTestB"), VNKSettingsGroupProperty("shared", "SGTestL2")});
    });
}

VNKProtocol protocolNamed(const char* name) {
    // Registering on lookup lets tests run alone or in a different order.
    registerTestProtocols();
    return ClassRegistry::protocolNamed(name);
}

class RecordingDelegate : public VNKSurrogateObjectControllerDelegate {
public:
    Value surrogateObjectControllerObjectForPropertyWithKeyPath(VNKSurrogateObjectController&, const std::string& keyPath) override {
        reads.push_back(keyPath);
        // A path never written gets an empty Value here, which is what the surrogate sees as nil.
        return values[keyPath];
    }
    void surrogateObjectControllerSetObjectForPropertyWithKeyPath(VNKSurrogateObjectController&, const Value& object,
                                                                  const std::string& keyPath) override {
        values[keyPath] = object;
        writes.push_back(keyPath);
    }
    std::map<std::string, Value> values;
    std::vector<std::string> reads, writes;
};

class SurrogateObjectTest : public ::testing::Test {
protected:
    SurrogateObjectTest() {
        for (auto* name : {"SGTestRoot", "SGTestBase", "SGTestB", "SGTestC", "SGTestL1", "SGTestL2"})
            protocols.push_back(protocolNamed(name));
        // The graph takes the list of protocols it may serve and, separately, the root from which
        // key paths are counted.
        graph = std::make_shared<VNKSurrogateProtocolGraph>(protocols, protocolNamed("SGTestRoot"));
        controller = graph->objectControllerForProtocol(protocolNamed("SGTestRoot"));
        controller->setDelegate(delegate);
    }
    std::shared_ptr<VNKSurrogateObject> sub(const std::shared_ptr<VNKSurrogateObject>& object, const char* getter) {
        // Gives null if the getter's result isn't a surrogate, so a chain of calls should check
        // the last one before use.
        return object->perform(getter).objectAs<VNKSurrogateObject>();
    }

    vorn::test::LogCapture log;
    std::vector<VNKProtocol> protocols;
    std::shared_ptr<VNKSurrogateProtocolGraph> graph;
    std::shared_ptr<VNKSurrogateObjectController> controller;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(SurrogateObjectTest, OneGeneratedClassPerProtocolWithTheDeclaredAccessors) {
    auto a = VNKSurrogateObject::surrogateObjectWithProtocol(protocolNamed("SGTestC"), nullptr);
    auto b = VNKSurrogateObject::surrogateObjectWithProtocol(protocolNamed("SGTestC"), nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // The two objects are distinct, but the class behind them is generated once for the protocol
    // and then shared.
    EXPECT_EQ(a->surrogateClass(), b->surrogateClass());
    EXPECT_EQ(a->surrogateClass()->name, "_SGTestCSurrogateObject");
    EXPECT_EQ(a->implementedProtocol(), protocolNamed("SGTestC"));
    struct Case {
        const char* selector;
        bool present;
    };
    for (auto c : {Case{"z", true}, Case{"setZ:", true}, Case{"fixed", true}, Case{"setFixed:", false}, Case{"ratio", true}}) {
        EXPECT_EQ(a->respondsToSelector(c.selector), c.present) << c.selector;
    }
    // The refining protocol's own property and the refined one's both reach the class.
    auto l2 = VNKSurrogateObject::surrogateObjectWithProtocol(protocolNamed("SGTestL2"), nullptr);
    // L2 itself declares only "two"; "one" comes from L1, which it refines.
    EXPECT_TRUE(l2->respondsToSelector("one") && l2->respondsToSelector("two"));
}

TEST_F(SurrogateObjectTest, KeyPathsFollowTheTreeAndRefiningProtocolsKeepSharedPaths) {
    EXPECT_EQ(graph->keyPathForProtocol(protocolNamed("SGTestB")), "x");
    EXPECT_EQ(graph->keyPathForProtocol(protocolNamed("SGTestC")), "x.y");
    EXPECT_EQ(graph->keyPathForProtocol(protocolNamed("SGTestL2")), "shared");
    // The "shared" path leads to L2. Asking for L1 finds nothing, because the path is given to the
    // declared type and not to the protocols beneath it.
    EXPECT_FALSE(graph->keyPathForProtocol(protocolNamed("SGTestL1")));  // L1 does not refine L2
    EXPECT_FALSE(graph->keyPathForProtocol(protocolNamed("SGTestRoot")));
    EXPECT_EQ(graph->protocolForKeyPath("x.y"), protocolNamed("SGTestC"));
    // A scalar ends the tree: x.y.z names a value, so no protocol stands behind it.
    EXPECT_EQ(graph->protocolForKeyPath("x.y.z"), nullptr);
}

TEST_F(SurrogateObjectTest, ScalarsReadThroughTheDelegateByKeyPath) {
    auto root = controller->rootSurrogateObject();
    auto b = sub(root, "x");
    auto c = sub(b, "y");
    ASSERT_TRUE(c);
    EXPECT_EQ(sub(root, "x"), b);                 // one surrogate per protocol for the controller
    EXPECT_EQ(c->perform("flag"), Value(false));  // nil reads as false and 0
    EXPECT_EQ(c->perform("z"), Value(int64_t(0)));
    // Stepping through x and y asks the delegate nothing. Only the two scalar reads arrive, with
    // their full paths.
    EXPECT_EQ(delegate->reads, (std::vector<std::string>{"x.y.flag", "x.y.z"}));

    // The fraction is dropped when the value is converted for the setter, so 42.9 reaches the
    // delegate as 42.
    c->perform("setZ:", {Value(42.9)});  // boxed as the declared integer type
    EXPECT_EQ(delegate->values["x.y.z"], Value(int64_t(42)));
    // 0.5 is exact as a float, so the value read back compares equal in spite of the narrower
    // type.
    c->perform("setRatio:", {Value(0.5)});
    EXPECT_EQ(c->perform("ratio"), Value(0.5));
    EXPECT_EQ(c->valueForKey("z"), Value(int64_t(42)));
    EXPECT_EQ(controller->keyPathForRelativeKeyPath("x.y"), "x.y");
    // The controller for SGTestC puts its own path in front, so "z" becomes "x.y.z". The root
    // controller has no path to add.
    EXPECT_EQ(graph->objectControllerForProtocol(protocolNamed("SGTestC"))->keyPathForRelativeKeyPath("z"), "x.y.z");
}

TEST_F(SurrogateObjectTest, AssigningAProtocolBackedPropertyIsRefusedLoudlyButStillReported) {
    controller->surrogateObjectSetObjectForPropertyWithKey(*controller->rootSurrogateObject(), Value(), "x");
    EXPECT_EQ(log.count("Can't assign protocol-backed properties."), 1u);
    // The assertion is logged but doesn't stop the call: the delegate is still told of the write,
    // and the group getter goes on returning a surrogate.
    EXPECT_EQ(delegate->writes, (std::vector<std::string>{"x"}));
    EXPECT_NE(sub(controller->rootSurrogateObject(), "x"), nullptr);
}

TEST_F(SurrogateObjectTest, MisuseIsLoggedAndCarriesOn) {
    VNKSurrogateObject::surrogateObjectWithProtocol(VNKSurrogateProtocol(), nullptr);
    EXPECT_EQ(log.count("!protocol_isEqual(protocol, @protocol(VNKSurrogateProtocol))"), 1u);
    // This protocol isn't in the graph's list. The check logs one failure, and a controller is
    // returned all the same.
    EXPECT_TRUE(graph->objectControllerForProtocol(VNKSettingsProtocol()));
    EXPECT_EQ(log.count("[self.protocols containsObject:protocol]"), 1u);
    // A surrogate outlives its controller without calling into it.
    auto c = sub(sub(controller->rootSurrogateObject(), "x"), "y");
    controller.reset();
    // The surrogate was fetched while the controller existed. Without it the getter answers as for
    // an empty value, 0 for an integer.
    EXPECT_EQ(c->perform("z"), Value(int64_t(0)));
}

TEST_F(SurrogateObjectTest, AProtocolTypedWithItselfIsWalkedOnceAndKeepsItsKeyPaths) {
    static std::once_flag once;
    std::call_once(once, [] {
        // SGLoopNode contains itself twice and SGLoopRoot contains itself once, so a walk that
        // didn't remember visited protocols would never end.
        VNKRegisterSettingsProtocol("SGLoopNode", {},
                                    {VNKSettingsGroupProperty("left", "SGLoopNode"), VNKSettingsGroupProperty("right", "SGLoopNode"),
                                     VNKSettingsValueProperty("value", "q")});
        VNKRegisterSettingsProtocol("SGLoopRoot", {},
                                    {VNKSettingsGroupProperty("node", "SGLoopNode"), VNKSettingsGroupProperty("again", "SGLoopRoot"),
                                     VNKSettingsValueProperty("level", "q")});
    });
    auto root = ClassRegistry::protocolNamed("SGLoopRoot");
    auto node = ClassRegistry::protocolNamed("SGLoopNode");
    auto loop = std::make_shared<VNKSurrogateProtocolGraph>(std::vector<VNKProtocol>{root, node}, root);
    // The root has no path even though its property "again" leads back to it.
    EXPECT_FALSE(loop->keyPathForProtocol(root));
    // The first path found is kept. Reaching the node again through "left" or "right" mustn't
    // change it to something like "node.left".
    EXPECT_EQ(loop->keyPathForProtocol(node), "node");
    EXPECT_EQ(loop->protocolKeyPaths().size(), 1u);

    auto loopController = loop->objectControllerForProtocol(root);
    loopController->setDelegate(delegate);
    auto nodeSurrogate = sub(loopController->rootSurrogateObject(), "node");
    ASSERT_TRUE(nodeSurrogate);
    loopController->rootSurrogateObject()->perform("level");
    nodeSurrogate->perform("value");
    // Accessors build their paths as in a graph without loops: the root's scalar has no prefix and
    // the node's has "node".
    EXPECT_EQ(delegate->reads, (std::vector<std::string>{"level", "node.value"}));
}

}  // namespace
