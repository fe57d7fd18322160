#ifndef WT_WGLOBAL_H_
#define WT_WGLOBAL_H_

namespace Wt {

class WApplication;
class WContainerWidget;
class WEnvironment;
class WLength;
class WServer;
class WString;
class WWebWidget;
class WWidget;

// How an entry point is served; a full-page application is the only kind this toolkit serves.
enum EntryPointType { Application };

// The encoding of narrow text handed to WString.
enum CharEncoding { LocalEncoding, UTF8 };

}  // namespace Wt

#endif
