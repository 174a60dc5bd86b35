#pragma once
// The companion receiver's resource answer on the local web server ("resourcePublisher"). Until
// the companion code lands, an inert handler holds its place among the web server's handlers.

#include "kit/Foundation/VNKWebRequestHandler.h"

class VNKInertResourcePublisher : public VNKWebRequestHandler {
    VN_CLASS(VNKInertResourcePublisher, VNKWebRequestHandler)
};
