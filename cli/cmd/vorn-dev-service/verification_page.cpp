/*
 * Builds the HTML pages of the device-login approval flow as plain strings. Each public function
 * builds a body and passes it to Page, which adds the document head, a small stylesheet and an h1
 * heading. Every user code goes through HtmlEscape before it is placed in text or in an attribute
 * value.
 */
#include "cmd/vorn-dev-service/verification_page.h"

namespace vorn::devservice {

namespace {

// Page inserts heading and body without escaping them. Every caller shown passes a literal heading
// and builds its body with the code already escaped.
std::string Page(std::string_view heading, const std::string& body) {
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vorn device login</title>
<style>
body { font-family: sans-serif; max-width: 32em; margin: 4em auto; padding: 0 1em; }
.code { font-family: monospace; font-size: 2em; letter-spacing: 0.1em; }
button { font-size: 1.2em; padding: 0.4em 1.6em; }
</style>
</head>
<body>
<h1>)" + std::string(heading) +
         "</h1>\n" + body + "</body>\n</html>\n";
}

// Three pages share this helper, so the code always shows in the same large monospace paragraph.
std::string CodeLine(std::string_view userCode) {
  return "<p class=\"code\" id=\"user-code\">" + HtmlEscape(userCode) + "</p>\n";
}

}  // namespace

// Replaces the five characters that can end text or a quoted attribute. Every other byte,
// non-ASCII included, is copied unchanged, so the reserve is only a lower bound.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string CodeEntryPage() {
  // A GET to /device puts the typed code in the query under the name code, the same name that the
  // approval form posts.
  return Page("Sign in to vorn",
              "<form method=\"get\" action=\"/device\">\n"
              "<p><label for=\"code\">Enter the code shown in your terminal:</label></p>\n"
              "<p><input id=\"code\" name=\"code\" autocomplete=\"off\" autofocus></p>\n"
              "<p><button type=\"submit\">Continue</button></p>\n"
              "</form>\n");
}

std::string ApprovalPage(std::string_view userCode) {
  // The code is escaped in two places: once for display, and once inside the quoted value
  // attribute, where escaping the quotes matters.
  return Page("Sign in to vorn",
              "<p>A terminal asks to sign in with this code. Check that it matches the one it shows:</p>\n" +
                  CodeLine(userCode) +
                  "<form method=\"post\" action=\"/device/approve\">\n"
                  "<input type=\"hidden\" name=\"code\" value=\"" +
                  HtmlEscape(userCode) +
                  "\">\n"
                  "<button type=\"submit\" id=\"approve\">Approve</button>\n"
                  "</form>\n");
}

std::string ApprovedPage(std::string_view userCode) {
  return Page("Approved", CodeLine(userCode) + "<p>You can close this window and return to your terminal.</p>\n");
}

std::string UnknownCodePage(std::string_view userCode) {
  return Page("Code not valid",
              CodeLine(userCode) +
                  "<p>This code is unknown or has expired. Run <code>vorn login</code> again for a new one.</p>\n");
}

}  // namespace vorn::devservice
