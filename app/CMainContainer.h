#ifndef CMAINCONTAINER_H_
#define CMAINCONTAINER_H_

#include <Wt/WContainerWidget>

// The page's black square, handed to the client script's wg.init.
class CMainContainer : public Wt::WContainerWidget {
 public:
  explicit CMainContainer(Wt::WContainerWidget* parent);
  ~CMainContainer() override;
};

#endif
