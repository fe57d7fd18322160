/*
 * Builds an unselectable, focusable 100 by 100 pixel black box, then queues a call into the client
 * script with the widget's id so the script can find the element.
 */
#include "CMainContainer.h"

#include <Wt/WLength>
#include <Wt/WString>
#include <sstream>

CMainContainer::CMainContainer(Wt::WContainerWidget* parent) : Wt::WContainerWidget(parent) {
  setAttributeValue("alt", Wt::WString("MainContainer", Wt::LocalEncoding));
  setSelectable(false);
  resize(Wt::WLength(100, Wt::WLength::Pixel), Wt::WLength(100, Wt::WLength::Pixel));
  setAttributeValue("style", Wt::WString("background-color:black", Wt::LocalEncoding));
  setAttributeValue("tabindex", Wt::WString("0", Wt::LocalEncoding));

  std::stringstream ssInit;
  ssInit << "wg.init({containerId:'" << id() << "'});";
  doJavaScript(ssInit.str());
}

CMainContainer::~CMainContainer() {}
