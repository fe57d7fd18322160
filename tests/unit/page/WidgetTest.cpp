// Widget ownership, construction failures and the value types widgets are built from.
#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>
#include <Wt/WLength.h>
#include <Wt/WString.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "CMainContainer.h"
#include "render/Escape.h"

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A container whose configuration fails after its base part has joined the parent.
class FailingContainer : public Wt::WContainerWidget {
 public:
  explicit FailingContainer(Wt::WContainerWidget* parent) : Wt::WContainerWidget(parent) {
    setAttributeValue("alt", "x");
    new Wt::WContainerWidget(this);  // a child that must go too
    throw Failure("step failed");
  }
};

TEST(Widgets, ChildJoinsParentAndLeavesItWhenDeleted) {
  Wt::WContainerWidget parent;
  auto* a = new Wt::WContainerWidget(&parent);
  auto* b = new CMainContainer(&parent);
  ASSERT_EQ(parent.count(), 2);
  EXPECT_EQ(parent.widget(0), a);
  EXPECT_EQ(b->parent(), &parent);
  // Deleted through its toolkit base, the container leaves its parent.
  delete static_cast<Wt::WWidget*>(b);
  ASSERT_EQ(parent.count(), 1);
  EXPECT_EQ(parent.widget(0), a);
}

TEST(Widgets, ThrowingConstructorLeavesNothingInTheParent) {
  Wt::WContainerWidget parent;
  const Failure* seen = nullptr;
  try {
    new FailingContainer(&parent);
  } catch (const Failure& e) {
    seen = &e;
    EXPECT_STREQ(e.what(), "step failed");
  }
  EXPECT_NE(seen, nullptr) << "the very exception reaches the caller";
  EXPECT_EQ(parent.count(), 0);
}

// An application whose construction fails after it has built its container.
class FailingApp : public Wt::WApplication {
 public:
  explicit FailingApp(const Wt::WEnvironment& env) : Wt::WApplication(env) {
    require("js/test.js");
    new CMainContainer(root());
    throw std::bad_alloc();
  }
};

TEST(Widgets, ThrowingApplicationConstructorPassesTheExceptionOn) {
  // The sanitizer build shows a leak if any part stays behind.
  EXPECT_THROW(new FailingApp(Wt::WEnvironment()), std::bad_alloc);
}

TEST(Widgets, IdsAreDistinctValidHtmlIds) {
  Wt::WContainerWidget parent;
  auto* a = new Wt::WContainerWidget(&parent);
  auto* b = new Wt::WContainerWidget(&parent);
  EXPECT_NE(a->id(), b->id());
  EXPECT_NE(a->id(), parent.id());
  for (const std::string& id : {a->id(), b->id()}) {
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(id[0]))) << id;
    EXPECT_EQ(
        id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
        std::string::npos)
        << id;
  }
  EXPECT_EQ(a->id(), a->id());
}

TEST(Widgets, DeletingAParentDeletesItsTree) {
  auto* parent = new Wt::WContainerWidget();
  new CMainContainer(new Wt::WContainerWidget(parent));
  delete parent;  // the sanitizer build reports the children if they stayed
  SUCCEED();
}

TEST(Values, LengthCssText) {
  struct {
    Wt::WLength length;
    const char* css;
  } cases[] = {
      {Wt::WLength(100, Wt::WLength::Pixel), "100px"},
      {Wt::WLength(1.5, Wt::WLength::FontEm), "1.5em"},
      {Wt::WLength(50, Wt::WLength::Percentage), "50%"},
      {Wt::WLength(-2, Wt::WLength::Centimeter), "-2cm"},
      {Wt::WLength(), "auto"},
      {Wt::WLength::Auto, "auto"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.length.cssText(), c.css);
  EXPECT_EQ(Wt::WLength(100), Wt::WLength(100, Wt::WLength::Pixel));
  EXPECT_NE(Wt::WLength(100), Wt::WLength());
}

TEST(Values, StringIsAlwaysValidUtf8) {
  struct {
    std::string in;
    Wt::CharEncoding encoding;
    std::string utf8;
  } cases[] = {
      {"MainContainer", Wt::LocalEncoding, "MainContainer"},
      {"caf\xc3\xa9", Wt::UTF8, "caf\xc3\xa9"},
      {"bad\xff", Wt::UTF8, "bad\xef\xbf\xbd"},
      {"\xc3", Wt::UTF8, "\xef\xbf\xbd"},             // cut short
      {"\xc0\xaf!", Wt::UTF8, "\xef\xbf\xbd!"},       // overlong
      {"\xed\xa0\x80", Wt::UTF8, "\xef\xbf\xbd"},     // surrogate
      {"caf\xe9", Wt::LocalEncoding, "caf\xc3\xa9"},  // the C locale: taken as Latin-1
  };
  for (const auto& c : cases) EXPECT_EQ(Wt::WString(c.in, c.encoding).toUTF8(), c.utf8) << c.in;
}

TEST(Values, JavaScriptStringLiterals) {
  struct {
    const char* in;
    const char* literal;
  } cases[] = {
      {"wg.init({containerId:'w1'});", "\"wg.init({containerId:'w1'});\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"line\nnext\x01", "\"line\\nnext\\u0001\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Wt::jsStringLiteral(c.in), c.literal) << c.in;
}

}  // namespace
