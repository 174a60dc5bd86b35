#pragma once
// Whether an address names a machine of a private network. The device functions and the
// connections' route both ask, so it lives below them (defined with the shared helpers in
// VNKUtils.cpp).

#include <string>

// Only IPv4 literals (and "localhost") can be private: a host name that merely starts like a
// private address ("10.example.com") is somebody else's machine.
bool VNKIsPrivateIPAddress(const std::string& address);
