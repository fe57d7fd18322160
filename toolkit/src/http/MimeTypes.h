#ifndef WT_HTTP_MIMETYPES_H_
#define WT_HTTP_MIMETYPES_H_

#include <string>

namespace Wt::http {

// The Content-Type for a file name by its extension (text types with charset=utf-8);
// application/octet-stream for an unknown one.
std::string contentTypeFor(const std::string& fileName);

}  // namespace Wt::http

#endif
