/*
 * Builds the widget tree and each web widget's attribute store. A widget given a parent joins that
 * parent's children_ and leaves it when destroyed. A container deletes its remaining children when
 * it is destroyed, so a child must come from new and then belongs to its parent. Attributes live
 * in one packed string of length-prefixed name and value fields; attributes() unpacks it and
 * setAttributeValue rewrites it whole.
 */
#include <Wt/WContainerWidget.h>
#include <Wt/WWebWidget.h>
#include <Wt/WWidget.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace Wt {
namespace {

// Ids are unique in the process, so two widgets of one page never share one.
unsigned long long nextId() {
  // Atomic, so ids stay distinct across threads; the first id is 1.
  static std::atomic<unsigned long long> counter{0};
  return ++counter;
}

}  // namespace

WWidget::WWidget(WContainerWidget* parent) : idNumber_(nextId()) {
  if (parent) {
    parent->children_.push_back(this);
    parent_ = parent;
  }
}

WWidget::~WWidget() {
  // Keeps the parent from deleting this widget a second time when the parent is destroyed.
  if (parent_) parent_->removeChild(this);
}

WWebWidget::WWebWidget(WContainerWidget* parent) : WWidget(parent) {}

namespace {

void appendField(std::string& out, const std::string& field) {
  const auto size = static_cast<std::uint32_t>(field.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += field;
}

// Reads a 4-byte native-order length and then that many bytes, starting at at, and moves at past
// both.
std::string readField(const std::string& in, std::size_t& at) {
  std::uint32_t size = 0;
  std::memcpy(&size, in.data() + at, sizeof size);
  at += sizeof size;
  std::string field = in.substr(at, size);
  at += size;
  return field;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> WWebWidget::attributes() const {
  std::vector<std::pair<std::string, std::string>> list;
  for (std::size_t at = 0; at < attributes_.size();) {
    std::string name = readField(attributes_, at);
    list.emplace_back(std::move(name), readField(attributes_, at));
  }
  return list;
}

void WWebWidget::setAttributeValue(const std::string& name, const WString& value) {
  // Every attribute with this name gets the new value, and an unknown name is appended last.
  auto list = attributes();
  bool found = false;
  for (auto& attribute : list) {
    if (attribute.first == name) {
      attribute.second = value.toUTF8();
      found = true;
    }
  }
  if (!found) list.emplace_back(name, value.toUTF8());
  std::size_t size = 0;
  // Each pair takes two 4-byte lengths plus its bytes, so name "id" with value "a" takes 11.
  for (const auto& [n, v] : list) size += 2 * sizeof(std::uint32_t) + n.size() + v.size();
  std::string packed;
  packed.reserve(size);  // exactly: the widget keeps it as long as it lives
  for (const auto& [n, v] : list) {
    appendField(packed, n);
    appendField(packed, v);
  }
  attributes_.swap(packed);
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
  // Removes every occurrence and clears parent_, so the child's destructor does not call back into
  // this container.
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
  child->parent_ = nullptr;
}

}  // namespace Wt
