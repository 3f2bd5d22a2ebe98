/*
 * Renders the secrets and reports one warning line to standard error for each secret that was
 * skipped and for each one written with a caveat. Each line names the secret and the destination
 * but never its value, and the rendered result is returned unchanged.
 */
#include "cmd/vorn/render_warnings.h"

#include "cmd/vorn/output.h"
#include "internal/util/text.h"

namespace vorn::cmd {

render::Rendered RenderWithWarnings(const std::string& destination, render::Format format,
                                    const client::SecretMap& secrets) {
  render::Rendered rendered = render::Render(format, secrets);
  for (const render::Skipped& s : rendered.skipped) {
    Report("vorn: warning: secret " + util::Quote(s.name) + " not written to " + destination + ": " + s.why + "\n");
  }
  for (const render::Caveat& c : rendered.caveats) {
    Report("vorn: warning: secret " + util::Quote(c.name) + " written to " + destination +
           " in a form only vorn reads exactly: " + c.why + "\n");
  }
  return rendered;
}

}  // namespace vorn::cmd
