#pragma once
// Drawing without pixels: a graphics context that records every fill and stroke a layer makes,
// in order, so that what a layer would paint can be read back and compared.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <vector>

namespace platform::ui {

enum class LineCap : int64_t { Butt = 0, Round = 1, Square = 2 };

struct DrawOperation {
    enum class Kind { FillRect, FillEllipse, StrokeEllipse, StrokeArc };
    Kind kind = Kind::FillRect;
    // Rectangles and ellipses: the rectangle (an ellipse is inscribed in it).
    Rect rect;
    ColorPtr color;
    double lineWidth = 0;
    LineCap lineCap = LineCap::Butt;
    // Arcs: angles in radians, 0 at three o'clock, growing clockwise on screen.
    Point center;
    double radius = 0;
    double startAngle = 0;
    double endAngle = 0;
    bool clockwise = true;
};

class GraphicsContext {
public:
    // The context's line width when none was set, as on the phone.
    static constexpr double defaultLineWidth = 1;

    void fillRect(Rect rect, const ColorPtr& color);
    void fillEllipseInRect(Rect rect, const ColorPtr& color);
    void strokeEllipseInRect(Rect rect, const ColorPtr& color, double lineWidth = defaultLineWidth);
    void strokeArc(Point center, double radius, double startAngle, double endAngle, bool clockwise, const ColorPtr& color, double lineWidth,
                   LineCap cap);

    const std::vector<DrawOperation>& operations() const { return operations_; }

private:
    std::vector<DrawOperation> operations_;
};

}  // namespace platform::ui
