/*
 * Turns each drawing call into one DrawOperation and appends it to operations_, so the order of
 * the vector is the order of painting. Fields that a kind does not use keep their defaults, so
 * read kind before the rest. Layer::display gives each drawing a fresh context, as nothing here
 * empties the list.
 */
#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

void GraphicsContext::fillRect(Rect rect, const ColorPtr& color) {
    DrawOperation op;
    op.kind = DrawOperation::Kind::FillRect;
    op.rect = rect;
    op.color = color;
    operations_.push_back(std::move(op));
}

void GraphicsContext::fillEllipseInRect(Rect rect, const ColorPtr& color) {
    DrawOperation op;
    op.kind = DrawOperation::Kind::FillEllipse;
    op.rect = rect;
    op.color = color;
    operations_.push_back(std::move(op));
}

void GraphicsContext::strokeEllipseInRect(Rect rect, const ColorPtr& color, double lineWidth) {
    DrawOperation op;
    op.kind = DrawOperation::Kind::StrokeEllipse;
    op.rect = rect;
    op.color = color;
    op.lineWidth = lineWidth;
    operations_.push_back(std::move(op));
}

// Angles and radius are recorded as given, neither normalised nor checked. An arc leaves rect at
// its default.
void GraphicsContext::strokeArc(Point center, double radius, double startAngle, double endAngle, bool clockwise, const ColorPtr& color,
                                double lineWidth, LineCap cap) {
    DrawOperation op;
    op.kind = DrawOperation::Kind::StrokeArc;
    op.center = center;
    op.radius = radius;
    op.startAngle = startAngle;
    op.endAngle = endAngle;
    op.clockwise = clockwise;
    op.color = color;
    op.lineWidth = lineWidth;
    op.lineCap = cap;
    operations_.push_back(std::move(op));
}

}  // namespace platform::ui
