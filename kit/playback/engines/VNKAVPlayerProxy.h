#pragma once
// Stands in for a player and reports the pauses and resumes made through it: a rate of exactly 0
// is a pause, exactly 1 a resume (on system version 10 and later); other rates report nothing.
// Every other call goes to the wrapped player when it understands it and is dropped otherwise.

#include "kit/Foundation/VNKProxies.h"
#include "platform/av/Player.h"

#include <memory>
#include <string>

class VNKAVPlayerProxy;

class VNKAVPlayerProxyDelegate {
public:
    virtual ~VNKAVPlayerProxyDelegate() = default;
    virtual void playerProxyDidPause(VNKAVPlayerProxy&) {}
    virtual void playerProxyDidResume(VNKAVPlayerProxy&) {}
};

class VNKAVPlayerProxy : public platform::runtime::Object {
public:
    static const char* staticClassName() { return "VNKAVPlayerProxy"; }
    const char* className() const override { return "VNKAVPlayerProxy"; }

    static std::shared_ptr<VNKAVPlayerProxy> initWithPlayer(platform::av::PlayerPtr player);

    const platform::av::PlayerPtr& wrappedPlayer() const { return wrappedPlayer_; }
    std::shared_ptr<VNKAVPlayerProxyDelegate> proxyDelegate() const { return proxyDelegate_.lock(); }
    void setProxyDelegate(std::weak_ptr<VNKAVPlayerProxyDelegate> delegate) { proxyDelegate_ = std::move(delegate); }

    // "<VNKAVPlayerProxy:0x...>(wrapped player's description)"
    std::string description() const override;
    // Identity first, then the wrapped player's answer.
    bool isEqual(const platform::runtime::Object& other) const override;
    // The wrapped player's classes first, then the proxy's own.
    bool isKindOfClassNamed(std::string_view name) const override;

    void setRate(double rate);

    // Any other call: made on the wrapped player when it is a T (understands the call), else
    // dropped with the result type's zero value.
    template <class T, class R, class... P, class... A>
    R send(R (T::*method)(P...), A&&... args) const {
        if (auto target = std::dynamic_pointer_cast<T>(wrappedPlayer_)) return ((*target).*method)(std::forward<A>(args)...);
        return vnk_detail::zeroResult<R>();
    }
    template <class T, class R, class... P, class... A>
    R send(R (T::*method)(P...) const, A&&... args) const {
        if (auto target = std::dynamic_pointer_cast<T>(wrappedPlayer_)) return ((*target).*method)(std::forward<A>(args)...);
        return vnk_detail::zeroResult<R>();
    }

private:
    explicit VNKAVPlayerProxy(platform::av::PlayerPtr player) : wrappedPlayer_(std::move(player)) {}

    platform::av::PlayerPtr wrappedPlayer_;
    std::weak_ptr<VNKAVPlayerProxyDelegate> proxyDelegate_;
};
using VNKAVPlayerProxyPtr = std::shared_ptr<VNKAVPlayerProxy>;
