// The page a session's application renders: the main container's element, the client
// script and the statement that hands it the element's id.
#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "CWebApp.h"
#include "render/WebRenderer.h"

namespace {

// Counts matches that may overlap, since each search resumes one character after the last hit:
// countOf("aaa", "aa") is 2.
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A fixed session id lets SessionIdAppearsOnlyInTheBootstrap count exactly where it shows up in
// the page.
std::string render(Wt::WApplication& app) {
  Wt::WebRenderer::PageOptions options;
  options.sessionId = "S3cr3tS3ss10nId0";
  return Wt::WebRenderer::renderPage(app, options);
}

// The opening tag of the element with the given id.
std::string openingTag(const std::string& page, const std::string& id) {
  std::smatch m;
  // The id goes into the pattern unescaped, and [^>]* takes the rest of the tag up to its first
  // '>'; an empty result means no such element was found.
  const std::regex tag("<div id=\"" + id + "\"[^>]*>");
  return std::regex_search(page, m, tag) ? m.str() : std::string();
}

std::string attribute(const std::string& tag, const std::string& name) {
  std::smatch m;
  // The leading space keeps a name from matching inside a value: in class="unselectable" a quote
  // comes before unselectable, so looking up "unselectable" finds only unselectable="on".
  // "<absent>" tells a missing attribute apart from an empty one.
  const std::regex re(" " + name + "=\"([^\"]*)\"");
  return std::regex_search(tag, m, re) ? m[1].str() : std::string("<absent>");
}

class MainPage : public ::testing::Test {
 protected:
  // Each test gets a fresh application from createWebApp with a default environment; containerId
  // reads the root's first child, which RootHoldsExactlyTheMainContainer checks is its only child.
  std::unique_ptr<Wt::WApplication> app{createWebApp(Wt::WEnvironment())};
  std::string containerId() const { return app->root()->widget(0)->id(); }
};

TEST_F(MainPage, RootHoldsExactlyTheMainContainer) {
  ASSERT_EQ(app->root()->count(), 1);
  const std::string page = render(*app);
  const std::string root = openingTag(page, app->root()->id());
  ASSERT_FALSE(root.empty()) << page;
  // The root's element holds the container's element and nothing else.
  const std::string expected = root + openingTag(page, containerId()) + "</div></div>";
  EXPECT_NE(page.find(expected), std::string::npos) << page;
  // Only two div elements in the whole page: the root's and the container's.
  EXPECT_EQ(countOf(page, "<div"), 2);
}

TEST_F(MainPage, ContainerAttributes) {
  const std::string tag = openingTag(render(*app), containerId());
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(attribute(tag, "alt"), "MainContainer");
  EXPECT_EQ(attribute(tag, "tabindex"), "0");
  EXPECT_EQ(attribute(tag, "class"), "unselectable");
  EXPECT_EQ(attribute(tag, "unselectable"), "on");
  EXPECT_EQ(attribute(tag, "onselectstart"), "return false;");
  // The style attribute comes after the widget's own size instead of replacing it.
  EXPECT_EQ(attribute(tag, "style"), "width:100px;height:100px;background-color:black");
}

TEST_F(MainPage, UnselectableHasAStylesheetRule) {
  EXPECT_NE(render(*app).find(".unselectable{-webkit-user-select:none;user-select:none}"),
            std::string::npos);
}

TEST_F(MainPage, ScriptLoadedOnceThenStatementRunsOnce) {
  const std::string page = render(*app);
  const std::string statement = "wg.init({containerId:'" + containerId() + "'});";
  // The surrounding quotes count the address and the statement only where they appear as whole
  // JSON strings.
  EXPECT_EQ(countOf(page, "\"/js/test.js\""), 1) << page;
  EXPECT_EQ(countOf(page, "\"" + statement + "\""), 1) << page;
  // The statements run from the list that the loader walks after the last script.
  const std::size_t scripts = page.find("\"scripts\":[{\"url\":\"/js/test.js\"");
  const std::size_t js = page.find("\"js\":[\"" + statement + "\"]");
  ASSERT_NE(scripts, std::string::npos);
  ASSERT_NE(js, std::string::npos);
  // The script list must precede the statement list, so the statement runs only after the script
  // has loaded.
  EXPECT_LT(scripts, js);
}

TEST_F(MainPage, SecondRenderingDoesNotRepeatTheStatement) {
  render(*app);
  const std::string again = render(*app);
  EXPECT_EQ(countOf(again, "wg.init("), 0) << again;
  // The statement is sent once per application: a later rendering carries an empty statement list
  // yet still names the script.
  EXPECT_NE(again.find("\"js\":[]"), std::string::npos);
  EXPECT_EQ(countOf(again, "\"/js/test.js\""), 1);
}

TEST_F(MainPage, SessionIdAppearsOnlyInTheBootstrap) {
  const std::string page = render(*app);
  EXPECT_EQ(countOf(page, "S3cr3tS3ss10nId0"), 1);
}

TEST(Application, RequireListsAnAddressOnce) {
  Wt::WApplication app{Wt::WEnvironment()};
  EXPECT_TRUE(app.require("js/a.js"));
  // require reports whether the address was newly added; giving a second name for the same address
  // does not add it again.
  EXPECT_FALSE(app.require("js/a.js"));
  EXPECT_FALSE(app.require("js/a.js", "a"));
  EXPECT_TRUE(app.require("js/b.js", "b"));
  const std::string page = render(app);
  EXPECT_EQ(countOf(page, "\"/js/a.js\""), 1);
  // Scripts load in the order they were required.
  EXPECT_LT(page.find("\"/js/a.js\""), page.find("\"/js/b.js\""));
}

TEST(Application, TwoApplicationsHaveTheirOwnContainers) {
  std::unique_ptr<Wt::WApplication> a(createWebApp(Wt::WEnvironment()));
  std::unique_ptr<Wt::WApplication> b(createWebApp(Wt::WEnvironment()));
  ASSERT_EQ(a->root()->count(), 1);
  ASSERT_EQ(b->root()->count(), 1);
  EXPECT_NE(a->root()->widget(0), b->root()->widget(0));
  EXPECT_NE(a->root()->widget(0)->id(), b->root()->widget(0)->id());
  const std::string pageA = render(*a);
  // The trailing quote keeps b's id from matching a longer id in page A that merely begins with
  // it.
  EXPECT_EQ(countOf(pageA, b->root()->widget(0)->id() + "\""), 0);
}

TEST(Application, ScriptAddressIsResolvedAgainstTheDeploymentPath) {
  struct {
    const char* deploymentPath;
    const char* url;
    const char* expected;
  } cases[] = {
      {"/", "js/test.js", "/js/test.js"},
      {"/app", "js/test.js", "/js/test.js"},
      {"/app/", "js/test.js", "/app/js/test.js"},
      {"/a/b", "js/test.js", "/a/js/test.js"},
      {"/app", "/lib/x.js", "/lib/x.js"},
      {"/app", "https://cdn.example/x.js", "https://cdn.example/x.js"},
  };
  // Relative addresses resolve against the directory of the deployment path: "/app" has directory
  // "/", so "js/test.js" becomes "/js/test.js", while "/app/" keeps "/app/". Absolute paths and
  // full URLs pass through unchanged.
  for (const auto& c : cases)
    EXPECT_EQ(Wt::WebRenderer::resolveUrl(c.deploymentPath, c.url), c.expected)
        << c.deploymentPath << " + " << c.url;
}

TEST(Escaping, AttributeValuesAreEscaped) {
  Wt::WApplication app{Wt::WEnvironment()};
  auto* w = new Wt::WContainerWidget(app.root());
  w->setAttributeValue("title", Wt::WString("a\"b<c>&d'e", Wt::UTF8));
  const std::string tag = openingTag(render(app), w->id());
  // Each of the five special characters becomes an entity, the single quote as &#39;.
  EXPECT_EQ(attribute(tag, "title"), "a&quot;b&lt;c&gt;&amp;d&#39;e") << tag;
}

TEST(Escaping, StatementCannotCloseTheInlineScript) {
  Wt::WApplication app{Wt::WEnvironment()};
  auto* w = new Wt::WContainerWidget(app.root());
  w->doJavaScript("var s = '</script><script>alert(1)</script>';");
  const std::string page = render(app);
  // The only closing tag is the bootstrap's own, at its very end.
  EXPECT_EQ(countOf(page, "</script"), 1) << page;
  EXPECT_EQ(countOf(page, "<script"), 1) << page;
  EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
}

}  // namespace
