// What image an icon should prepare: its size in points, its scale and whether the icon mask is
// applied.
#pragma once

#include <memory>

class GYImageDescriptor {
  public:
    // initWithSize:scale: — sizes and scale are bounded (1..1024 points, scale 1..4) when the
    // image is made.
    GYImageDescriptor(double width, double height, double scale)
        : width_(width), height_(height), scale_(scale) {}

    double width() const { return width_; }
    double height() const { return height_; }
    double scale() const { return scale_; }
    bool shouldApplyMask() const { return shouldApplyMask_; }
    void setShouldApplyMask(bool v) { shouldApplyMask_ = v; }

  private:
    double width_, height_, scale_;
    bool shouldApplyMask_ = true;
};
