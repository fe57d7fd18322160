#ifndef CWEBAPP_H_
#define CWEBAPP_H_

#include <Wt/WApplication>
#include <Wt/WEnvironment>

class CMainContainer;

// One browser session: loads the client script and shows the main container.
class CWebApp : public Wt::WApplication {
 public:
  explicit CWebApp(const Wt::WEnvironment& env);
  ~CWebApp() override;

 private:
  CMainContainer* m_pMainContainer;  // owned by the widget tree
};

// The server's application creator: a new CWebApp for each new session.
Wt::WApplication* createWebApp(const Wt::WEnvironment& env);

#endif
