#ifndef WT_WLENGTH_H_
#define WT_WLENGTH_H_

#include <string>

namespace Wt {

// A CSS length: a value with a unit, or "auto".
class WLength {
 public:
  enum Unit { FontEm, FontEx, Pixel, Inch, Centimeter, Millimeter, Point, Pica, Percentage };

  static const WLength Auto;

  WLength() = default;  // auto
  WLength(double value, Unit unit = Pixel);

  bool isAuto() const { return auto_; }
  double value() const { return value_; }
  Unit unit() const { return unit_; }

  // CSS text, e.g. "100px"; "auto" for an automatic length.
  std::string cssText() const;

  bool operator==(const WLength& other) const;
  bool operator!=(const WLength& other) const { return !(*this == other); }

 private:
  bool auto_ = true;
  double value_ = 0;
  Unit unit_ = Pixel;
};

}  // namespace Wt

#endif
