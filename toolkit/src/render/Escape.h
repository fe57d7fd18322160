#ifndef WT_RENDER_ESCAPE_H_
#define WT_RENDER_ESCAPE_H_

#include <string>

namespace Wt {

// Text that is safe inside an HTML attribute value in double quotes, or as element content.
std::string escapeHtml(const std::string& text);

// A double-quoted JavaScript string literal that is also safe inside an inline script:
// it never holds "<", so nothing in it can close the script element.
std::string jsStringLiteral(const std::string& text);

}  // namespace Wt

#endif
