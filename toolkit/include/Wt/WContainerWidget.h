/*
 * Declares a div widget that keeps child pointers in a vector; WWidget and WebRenderer reach that
 * vector and removeChild as friends.
 */
#ifndef WT_WCONTAINERWIDGET_H_
#define WT_WCONTAINERWIDGET_H_

#include <vector>

#include "WWebWidget.h"

namespace Wt {

// A block-level widget (a div) that owns its children.
class WContainerWidget : public WWebWidget {
 public:
  explicit WContainerWidget(WContainerWidget* parent = nullptr);
  ~WContainerWidget() override;

  int count() const { return static_cast<int>(children_.size()); }
  // at() throws std::out_of_range for a bad index, and a negative one casts to a huge size and
  // throws too.
  WWidget* widget(int index) const { return children_.at(static_cast<std::size_t>(index)); }

 private:
  friend class WWidget;
  friend class WebRenderer;

  void removeChild(WWidget* child);

  std::vector<WWidget*> children_;
};

}  // namespace Wt

#endif
