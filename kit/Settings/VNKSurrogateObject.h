#pragma once
// Objects made at run time for protocols that only declare properties: reading or writing a
// property asks a delegate by property name. A protocol graph gives every protocol of a tree of
// such protocols a dotted key path ("logging.network"), and a controller serves the whole tree
// from one delegate that only sees key paths: reading a property typed with another protocol of
// the graph yields that protocol's surrogate, every other property goes to the delegate.

#include "kit/Foundation/VNKRuntime.h"
#include "platform/base/Object.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline const std::string VNKSurrogateProtocolName = "VNKSurrogateProtocol";
// The marker every served protocol refines (registered on first use).
VNKProtocol VNKSurrogateProtocol();

class VNKSurrogateObject;
class VNKSurrogateObjectController;

class VNKSurrogateObjectDelegate {
public:
    virtual ~VNKSurrogateObjectDelegate() = default;
    virtual platform::foundation::Value surrogateObjectObjectForPropertyWithKey(VNKSurrogateObject& surrogate, const std::string& key) = 0;
    virtual void surrogateObjectSetObjectForPropertyWithKey(VNKSurrogateObject& surrogate, const platform::foundation::Value& object,
                                                            const std::string& key) = 0;
};

class VNKSurrogateObjectControllerDelegate {
public:
    virtual ~VNKSurrogateObjectControllerDelegate() = default;
    virtual platform::foundation::Value surrogateObjectControllerObjectForPropertyWithKeyPath(VNKSurrogateObjectController& controller,
                                                                                              const std::string& keyPath) = 0;
    virtual void surrogateObjectControllerSetObjectForPropertyWithKeyPath(VNKSurrogateObjectController& controller,
                                                                          const platform::foundation::Value& object,
                                                                          const std::string& keyPath) = 0;
};

class VNKSurrogateObject : public platform::runtime::Object {
    VN_CLASS(VNKSurrogateObject, Object)

    // The protocol's class is generated once per process, under a lock.
    static std::shared_ptr<VNKSurrogateObject> surrogateObjectWithProtocol(VNKProtocol protocol,
                                                                           const std::shared_ptr<VNKSurrogateObjectDelegate>& delegate);
    // The generated class of a protocol, built on first request ("_<Protocol>SurrogateObject").
    static VNKClass surrogateClassForProtocol(VNKProtocol protocol);
    // The protocol a generated class serves; the base class serves none.
    static VNKProtocol implementedProtocol(VNKClass cls);

    // The delegate is held weakly: the controller owns its surrogates and a strong reference
    // back would keep both alive for ever.
    VNKSurrogateObject(VNKClass cls, const std::shared_ptr<VNKSurrogateObjectDelegate>& delegate) : class_(cls), delegate_(delegate) {}

    VNKClass surrogateClass() const { return class_; }
    VNKProtocol implementedProtocol() const { return implementedProtocol(class_); }
    std::shared_ptr<VNKSurrogateObjectDelegate> delegate() const { return delegate_.lock(); }

    // Calls a method of the generated class by selector (a getter with no arguments, a setter
    // with one); nil for a selector the class does not have.
    platform::foundation::Value perform(const std::string& selector, const platform::foundation::Array& arguments = {});
    bool respondsToSelector(const std::string& selector) const;

    // Properties by name, through their getter and setter.
    platform::foundation::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::foundation::Value& value, const std::string& key) override;

private:
    VNKClass class_;
    std::weak_ptr<VNKSurrogateObjectDelegate> delegate_;
};

class VNKSurrogateProtocolGraph : public platform::runtime::Object {
    VN_CLASS(VNKSurrogateProtocolGraph, Object)

    VNKSurrogateProtocolGraph(std::vector<VNKProtocol> protocols, VNKProtocol rootProtocol);

    VNKProtocol rootProtocol() const { return rootProtocol_; }
    const std::vector<VNKProtocol>& protocols() const { return protocols_; }
    // In the order the protocols were entered.
    const std::vector<std::pair<VNKProtocol, std::string>>& protocolKeyPaths() const { return protocolKeyPaths_; }

    std::optional<std::string> keyPathForProtocol(VNKProtocol protocol) const;
    VNKProtocol protocolForKeyPath(const std::string& keyPath) const;
    std::shared_ptr<VNKSurrogateObjectController> objectControllerForProtocol(VNKProtocol protocol);

private:
    // `walking`: the protocols whose walk is under way, from the root down.
    void addKeyPathsForPropertiesInProtocol(VNKProtocol protocol, const std::optional<std::string>& base,
                                            std::vector<VNKProtocol>& walking);
    bool contains(VNKProtocol protocol) const;

    const std::vector<VNKProtocol> protocols_;
    const VNKProtocol rootProtocol_;
    std::vector<std::pair<VNKProtocol, std::string>> protocolKeyPaths_;
};

class VNKSurrogateObjectController : public platform::runtime::Object, public VNKSurrogateObjectDelegate {
    VN_CLASS(VNKSurrogateObjectController, Object)

    static std::shared_ptr<VNKSurrogateObjectController> initWithProtocolGraph(std::shared_ptr<VNKSurrogateProtocolGraph> graph,
                                                                               VNKProtocol protocol);
    VNKSurrogateObjectController(std::shared_ptr<VNKSurrogateProtocolGraph> graph, VNKProtocol protocol)
        : protocolGraph_(std::move(graph)), rootProtocol_(protocol) {}
    void init() override;

    std::shared_ptr<VNKSurrogateObjectControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKSurrogateObjectControllerDelegate>& delegate) { delegate_ = delegate; }
    const std::shared_ptr<VNKSurrogateProtocolGraph>& protocolGraph() const { return protocolGraph_; }
    VNKProtocol rootProtocol() const { return rootProtocol_; }
    // What the controller answers when used as an object of its protocol.
    const std::shared_ptr<VNKSurrogateObject>& rootSurrogateObject() const { return rootSurrogateObject_; }

    std::string keyPathForRelativeKeyPath(const std::string& keyPath) const;
    std::string keyPathForKeyInProtocol(const std::string& key, VNKProtocol protocol) const;
    std::string keyPathForKeyInSurrogate(const std::string& key, const VNKSurrogateObject& surrogate) const;
    // One surrogate per protocol for this controller, made on first request.
    std::shared_ptr<VNKSurrogateObject> surrogateObjectForProtocol(VNKProtocol protocol);

    platform::foundation::Value surrogateObjectObjectForPropertyWithKey(VNKSurrogateObject& surrogate, const std::string& key) override;
    void surrogateObjectSetObjectForPropertyWithKey(VNKSurrogateObject& surrogate, const platform::foundation::Value& object,
                                                    const std::string& key) override;

private:
    const std::shared_ptr<VNKSurrogateProtocolGraph> protocolGraph_;
    const VNKProtocol rootProtocol_;
    std::weak_ptr<VNKSurrogateObjectControllerDelegate> delegate_;
    std::map<VNKProtocol, std::shared_ptr<VNKSurrogateObject>> surrogateObjects_;
    std::shared_ptr<VNKSurrogateObject> rootSurrogateObject_;
};
