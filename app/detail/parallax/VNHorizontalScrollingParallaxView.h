#pragma once
// The item-detail screens' horizontally scrolling parallax view, as the UI kit's scroll helpers
// see it: a view that asks a data source for its items and tells a delegate about taps and
// horizontal scrolling. The screens that own it implement it.

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>

class VNHorizontalScrollingParallaxView;

// One item the parallax view shows.
class VNHorizontalScrollingParallaxViewItem {
public:
    virtual ~VNHorizontalScrollingParallaxViewItem() = default;
};

using VNParallaxViewItemPtr = std::shared_ptr<VNHorizontalScrollingParallaxViewItem>;

class VNHorizontalScrollingParallaxViewDataSource {
public:
    virtual ~VNHorizontalScrollingParallaxViewDataSource() = default;
    virtual uint64_t numberOfParallaxViewItems() = 0;
    virtual VNParallaxViewItemPtr horizontalScrollingParallaxViewItemForIndex(VNHorizontalScrollingParallaxView& view, uint64_t index) = 0;
};

class VNHorizontalScrollingParallaxViewDelegate {
public:
    virtual ~VNHorizontalScrollingParallaxViewDelegate() = default;
    virtual void parallaxViewItemTapped(const VNParallaxViewItemPtr&) {}
    virtual void parallaxViewItemLongTapped(const VNParallaxViewItemPtr&) {}
    virtual void horizontalScrollingParallaxViewWillBeginScrollingInItem(const VNParallaxViewItemPtr&) {}
    virtual void horizontalScrollingParallaxViewDidEndScrollingInItem(const VNParallaxViewItemPtr&) {}
    virtual void horizontalScrollingParallaxViewDidScrollInItemWithProgress(const VNParallaxViewItemPtr&, double /*progress*/) {}
};

class VNHorizontalScrollingParallaxView {
public:
    virtual ~VNHorizontalScrollingParallaxView() = default;
    // Both held weakly.
    virtual void setDelegate(const std::weak_ptr<VNHorizontalScrollingParallaxViewDelegate>& delegate) = 0;
    virtual void setDataSource(const std::weak_ptr<VNHorizontalScrollingParallaxViewDataSource>& dataSource) = 0;
    virtual void setInitialItemIndex(uint64_t index) = 0;
    virtual void reloadData() = 0;
};
