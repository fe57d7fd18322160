#ifndef WT_SESSION_FORM_H_
#define WT_SESSION_FORM_H_

#include <map>
#include <string>
#include <vector>

namespace Wt::session {

using FormValues = std::map<std::string, std::vector<std::string>>;

// Decodes application/x-www-form-urlencoded text (a query string or a form body).
FormValues parseForm(const std::string& text);

// The first value of a field; empty when absent.
std::string formValue(const FormValues& form, const std::string& name);

}  // namespace Wt::session

#endif
