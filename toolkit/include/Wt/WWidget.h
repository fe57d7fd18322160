#ifndef WT_WWIDGET_H_
#define WT_WWIDGET_H_

#include <string>

#include "WGlobal.h"

namespace Wt {

// A node of an application's widget tree. A widget built with a parent is owned by it;
// destroying a widget takes it out of its parent.
class WWidget {
 public:
  WWidget(const WWidget&) = delete;
  WWidget& operator=(const WWidget&) = delete;
  virtual ~WWidget();

  WContainerWidget* parent() const { return parent_; }

  // The element id in the page: generated, unique in the process, never changed.
  std::string id() const { return "w" + std::to_string(idNumber_); }

 protected:
  explicit WWidget(WContainerWidget* parent);

 private:
  friend class WContainerWidget;

  WContainerWidget* parent_ = nullptr;
  unsigned long long idNumber_;  // a number is smaller than its text, for every widget
};

}  // namespace Wt

#endif
