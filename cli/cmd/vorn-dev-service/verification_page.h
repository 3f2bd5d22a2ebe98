#pragma once

#include <string>
#include <string_view>

namespace vorn::devservice {

// The pages a person sees while approving a device login. Every text that came with the request is escaped.

std::string HtmlEscape(std::string_view text);

// No code in the link: a form that asks for one.
std::string CodeEntryPage();
// A pending login: the code and an Approve button that posts the code back.
std::string ApprovalPage(std::string_view userCode);
std::string ApprovedPage(std::string_view userCode);
std::string UnknownCodePage(std::string_view userCode);

}  // namespace vorn::devservice
