/*
 * Each session requires js/test.js, then builds its main container under root().
 */
#include "CWebApp.h"

#include "CMainContainer.h"

CWebApp::CWebApp(const Wt::WEnvironment& env) : Wt::WApplication(env) {
  require("js/test.js", "");
  m_pMainContainer = new CMainContainer(root());
}

CWebApp::~CWebApp() {}

Wt::WApplication* createWebApp(const Wt::WEnvironment& env) { return new CWebApp(env); }
