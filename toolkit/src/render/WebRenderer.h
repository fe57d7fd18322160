#ifndef WT_RENDER_WEBRENDERER_H_
#define WT_RENDER_WEBRENDERER_H_

#include <Wt/WApplication.h>

#include <string>
#include <vector>

namespace Wt {

// Turns an application's widget tree into the page that the browser is sent.
class WebRenderer {
 public:
  struct PageOptions {
    std::string deploymentPath = "/";  // the entry point's path, where follow-ups go
    std::string sessionId;             // carried by the page's follow-up requests
    unsigned keepAliveMs = 200000;     // how often the open page pings its session
  };

  // The whole page. Statements queued with doJavaScript are sent once: a later rendering
  // does not repeat them.
  static std::string renderPage(WApplication& app, const PageOptions& options);

  // A script address as the browser resolves it from the page at the deployment path.
  static std::string resolveUrl(const std::string& deploymentPath, const std::string& url);

 private:
  static void renderWidget(WWidget& widget, std::string& out, std::vector<std::string>& statements);
};

}  // namespace Wt

#endif
