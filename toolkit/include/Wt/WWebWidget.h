#ifndef WT_WWEBWIDGET_H_
#define WT_WWEBWIDGET_H_

#include <string>
#include <utility>
#include <vector>

#include "WLength.h"
#include "WString.h"
#include "WWidget.h"

namespace Wt {

class WebRenderer;

// A widget rendered as one HTML element.
class WWebWidget : public WWidget {
 public:
  // Renders the attribute on the element. "style" is appended to the widget's own inline
  // style (its size) instead of replacing it.
  void setAttributeValue(const std::string& name, const WString& value);

  // An unselectable element does not let the user select its content.
  void setSelectable(bool selectable);

  void resize(const WLength& width, const WLength& height);

  // Queues a statement that the browser runs once, after the next rendering of the widget.
  void doJavaScript(const std::string& javascript);

 protected:
  explicit WWebWidget(WContainerWidget* parent);

 private:
  friend class WebRenderer;

  // The attributes in the order first set, as name and value pairs.
  std::vector<std::pair<std::string, std::string>> attributes() const;

  // The same packed in one string, as it is kept for the widget's life: per attribute, the
  // length of its name (4 bytes), the name, the length of its value, the value.
  std::string attributes_;
  std::vector<std::string> pendingJavaScript_;
  WLength width_, height_;
  bool selectable_ = true;
};

}  // namespace Wt

#endif
