#pragma once
// A datagram socket with a receiving thread of its own. Every send passes the loopback guard, so a
// search aimed at a real network from a test fails instead of leaving the machine.
//
// A socket that fails under its owner (shut down, its descriptor gone, the network error the
// system leaves on it) stops receiving and tells the close handler once, with a POSIX-domain
// error whose code is the system's: the owner decides from the code whether opening a new socket
// is worth it. A close the owner asks for is never reported.
//
// Datagrams handed to the deliverer and not yet delivered are bounded: past the bound, those that
// arrive are let go as a full receive buffer lets them go, so a peer flooding the port while the
// owner's queue is busy cannot grow memory without end.

#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform::net {

inline const std::string UDPSocketErrorDomain = "NSPOSIXErrorDomain";

class UDPSocket {
public:
    // Payload, then the sender's numeric host text and port.
    using DataHandler = std::function<void(const std::string& payload, const std::string& host, uint16_t port)>;
    // Runs a delivery where the owner wants its callbacks; empty delivers on the receiving thread,
    // which is serial, so the owner gets a queue of its own.
    using Deliverer = std::function<void(std::function<void()>)>;
    // Delivered like the data, after the last datagram.
    using CloseHandler = std::function<void(const ErrorPtr& error)>;

    // A search is answered by each server or player on the network once, a few dozen at most,
    // in a few hundred bytes each: far inside these, while 64 KiB datagrams cannot pile up past
    // a megabyte.
    static constexpr size_t kMaxWaitingDatagrams = 1024;
    static constexpr size_t kMaxWaitingBytes = 1u << 20;

    UDPSocket(DataHandler handler, Deliverer deliverer = {}, CloseHandler closeHandler = {});
    ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    ErrorPtr enableBroadcast();
    // Binds to `address` (IPv4 or IPv6 numeric text; "0.0.0.0" for every interface); port 0 asks for a free one.
    ErrorPtr bind(const std::string& address, uint16_t port);
    ErrorPtr beginReceiving();
    // After a failure under the owner, every send fails with the error the socket closed with.
    ErrorPtr sendTo(const std::string& payload, const std::string& host, uint16_t port);
    uint16_t localPort() const;
    // Datagrams let go because too many were still waiting for the deliverer.
    uint64_t droppedDatagramCount() const;
    // Stops the receiving thread; no delivery starts after it returns, not even one already handed
    // to the deliverer. Never call it from a delivery that runs on the receiving thread.
    void close();

private:
    struct Shared;
    static void receiveLoop(std::shared_ptr<Shared> shared);
    static void deliver(Shared& shared, std::function<void()> job);
    static void closeUnderOwner(Shared& shared, int code);
    int fd() const;

    std::shared_ptr<Shared> shared_;
    bool wantsBroadcast_ = false;
    std::thread receiver_;
};

}  // namespace platform::net
