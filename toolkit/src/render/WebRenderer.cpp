#include "render/WebRenderer.h"

#include <Wt/WContainerWidget.h>

#include <cstdio>
#include <vector>

#include "render/Escape.h"

namespace Wt {
namespace {

// Loads the required scripts in order; once all have loaded, runs the queued statements.
// A script that fails to load is reported and the statements then do not run. The page pings
// its session at once, which confirms it (the server keeps a session that no page confirms
// only briefly), then periodically, and stops when the server no longer knows it.
const char* const kBootstrap = R"JS(
function post(kind, extra) {
  var x = new XMLHttpRequest();
  x.open("POST", cfg.url + "?request=" + kind);
  x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  x.send("wtd=" + encodeURIComponent(cfg.session) + (extra ? "&" + extra : ""));
  return x;
}
function run() {
  for (var i = 0; i < cfg.js.length; ++i) {
    try { (0, eval)(cfg.js[i]); } catch (e) { console.error("Wt: statement failed: " + e); }
  }
}
function load(i) {
  if (i === cfg.scripts.length) { run(); return; }
  var s = cfg.scripts[i];
  if (s.symbol && typeof window[s.symbol] !== "undefined") { load(i + 1); return; }
  var e = document.createElement("script");
  e.src = s.url;
  e.onload = function() { load(i + 1); };
  e.onerror = function() {
    var m = "failed to load script " + s.url;
    console.error("Wt: " + m);
    post("jserror", "msg=" + encodeURIComponent(m));
  };
  document.head.appendChild(e);
}
function ping() {
  var x = post("ping");
  x.onload = function() { if (x.status >= 400 && x.status < 500) clearInterval(timer); };
}
var timer = setInterval(ping, cfg.keepAlive);
ping();
load(0);
})();
)JS";

void appendAttribute(std::string& out, const std::string& name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += escapeHtml(value);
  out += '"';
}

}  // namespace

void WebRenderer::renderWidget(WWidget& widget, std::string& out,
                               std::vector<std::string>& statements) {
  auto* w = dynamic_cast<WWebWidget*>(&widget);
  if (!w) return;
  out += "<div id=\"";
  out += escapeHtml(w->id());
  out += '"';

  std::string classes, style;
  for (const auto& [name, value] : w->attributes()) {
    if (name == "class") {
      classes = value;
    } else if (name == "style") {
      style = value;
    } else {
      appendAttribute(out, name, value);
    }
  }
  if (!w->selectable_) {
    classes = classes.empty() ? "unselectable" : classes + " unselectable";
    appendAttribute(out, "unselectable", "on");
    appendAttribute(out, "onselectstart", "return false;");
  }
  if (!classes.empty()) appendAttribute(out, "class", classes);

  // The widget's own declarations come first; a "style" attribute is appended after them.
  std::string css;
  if (!w->width_.isAuto()) css += "width:" + w->width_.cssText() + ";";
  if (!w->height_.isAuto()) css += "height:" + w->height_.cssText() + ";";
  css += style;
  if (!css.empty()) appendAttribute(out, "style", css);
  out += '>';

  // Statements are sent once: taking them empties the queue.
  for (std::string& s : w->pendingJavaScript_) statements.push_back(std::move(s));
  std::vector<std::string>().swap(
      w->pendingJavaScript_);  // frees its storage for the session's life

  if (auto* c = dynamic_cast<WContainerWidget*>(w))
    for (WWidget* child : c->children_) renderWidget(*child, out, statements);
  out += "</div>";
}

std::string WebRenderer::resolveUrl(const std::string& deploymentPath, const std::string& url) {
  // Absolute addresses, with or without a scheme, stand as they are.
  if (url.empty() || url.front() == '/' || url.find("://") != std::string::npos ||
      url.rfind("data:", 0) == 0)
    return url;
  const std::size_t slash = deploymentPath.rfind('/');
  const std::string base = slash == std::string::npos ? "/" : deploymentPath.substr(0, slash + 1);
  return base + url;
}

std::string WebRenderer::renderPage(WApplication& app, const PageOptions& options) {
  std::string body;
  std::vector<std::string> statements;
  renderWidget(*app.root(), body, statements);

  std::string scripts = "[";
  for (const WApplication::Script& s : app.scripts()) {
    if (scripts.size() > 1) scripts += ',';
    scripts +=
        "{\"url\":" + jsStringLiteral(resolveUrl(app.environment().deploymentPath(), s.url)) +
        ",\"symbol\":" + jsStringLiteral(s.symbol) + "}";
  }
  scripts += ']';

  std::string js = "[";
  for (const std::string& s : statements) {
    if (js.size() > 1) js += ',';
    js += jsStringLiteral(s);
  }
  js += ']';

  std::string page;
  page.reserve(body.size() + js.size() + 2048);
  page +=
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title></title><style>.unselectable{-webkit-user-select:none;user-select:none}</style>"
      "</head><body>\n";
  page += body;
  page += "\n<script>\n(function() {\n\"use strict\";\nvar cfg = {\"url\":";
  page += jsStringLiteral(options.deploymentPath);
  page += ",\"session\":";
  page += jsStringLiteral(options.sessionId);
  page += ",\"keepAlive\":";
  page += std::to_string(options.keepAliveMs);
  page += ",\"scripts\":";
  page += scripts;
  page += ",\"js\":";
  page += js;
  page += "};";
  page += kBootstrap;
  page += "</script>\n</body></html>\n";
  return page;
}

}  // namespace Wt
