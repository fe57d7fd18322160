/*
 * Formats a CSS length and compares lengths; an auto length ignores its value and unit.
 */
#include <Wt/WLength.h>

#include <charconv>
#include <cmath>

namespace Wt {

const WLength WLength::Auto;

WLength::WLength(double value, Unit unit) : auto_(false), value_(value), unit_(unit) {}

std::string WLength::cssText() const {
  static const char* const kUnits[] = {"em", "ex", "px", "in", "cm", "mm", "pt", "pc", "%"};
  // A NaN or infinite value also prints "auto". Otherwise 12.5 prints as "12.5" followed by the
  // unit text, which is looked up by the unit's value.
  if (auto_ || !std::isfinite(value_)) return "auto";
  char buffer[64];
  // Shortest form that reads back the same, independent of the locale.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value_);
  return std::string(buffer, result.ptr) + kUnits[unit_];
}

bool WLength::operator==(const WLength& other) const {
  return auto_ == other.auto_ && (auto_ || (value_ == other.value_ && unit_ == other.unit_));
}

}  // namespace Wt
