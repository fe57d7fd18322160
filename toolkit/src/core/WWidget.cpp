#include <Wt/WContainerWidget.h>
#include <Wt/WWebWidget.h>
#include <Wt/WWidget.h>

#include <algorithm>
#include <atomic>

namespace Wt {
namespace {

// Ids are unique in the process, so two widgets of one page never share one.
std::string nextId() {
  static std::atomic<unsigned long long> counter{0};
  return "w" + std::to_string(++counter);
}

}  // namespace

WWidget::WWidget(WContainerWidget* parent) : id_(nextId()) {
  if (parent) {
    parent->children_.push_back(this);
    parent_ = parent;
  }
}

WWidget::~WWidget() {
  if (parent_) parent_->removeChild(this);
}

WWebWidget::WWebWidget(WContainerWidget* parent) : WWidget(parent) {}

void WWebWidget::setAttributeValue(const std::string& name, const WString& value) {
  for (auto& attribute : attributes_) {
    if (attribute.first == name) {
      attribute.second = value;
      return;
    }
  }
  attributes_.emplace_back(name, value);
}

void WWebWidget::setSelectable(bool selectable) { selectable_ = selectable; }

void WWebWidget::resize(const WLength& width, const WLength& height) {
  width_ = width;
  height_ = height;
}

void WWebWidget::doJavaScript(const std::string& javascript) {
  pendingJavaScript_.push_back(javascript);
}

WContainerWidget::WContainerWidget(WContainerWidget* parent) : WWebWidget(parent) {}

WContainerWidget::~WContainerWidget() {
  // Newest first; each child is detached before it is deleted so it does not come back here.
  std::vector<WWidget*> children;
  children.swap(children_);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    (*it)->parent_ = nullptr;
    delete *it;
  }
}

void WContainerWidget::removeChild(WWidget* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
  child->parent_ = nullptr;
}

}  // namespace Wt
