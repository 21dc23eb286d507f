/*
 * Pins down what the page may load, where it may navigate and which commands it may call. The
 * policy is compared as exact text, and the other checks pair accepted inputs with near misses. A
 * command name has to be admitted, and the capability check also weighs the window and whether the
 * content is local.
 */
#include <gtest/gtest.h>

#include "shell/web_policy.hpp"

namespace velmor::shell {
namespace {

TEST(ContentSecurityPolicy, ExactlyTheEightDirectivesNamingTheIpcOrigin) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'none'; script-src 'self'; connect-src 'self' velmor-ipc://localhost; img-src 'self'; "
            "style-src 'self'; frame-ancestors 'self'; form-action 'self'; font-src 'self';");
  // The served text keeps the eight directives as they are and only adds the isolation frame's origin.
  EXPECT_EQ(served_page_policy(), content_security_policy() + " frame-src velmor-isolation://localhost;");
}

TEST(AllowNavigation, OnlyTheApplicationOrigin) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"velmor://app/index.html", true},
      {"velmor://app/other/path?q=1#frag", true},
      {"VELMOR://APP/index.html", true},
      {"velmor://app:8080/", true},
      {"velmor://app", true},
      {"velmor://application/index.html", false},
      {"velmor://app.example.com/", false},
      {"velmor:app/index.html", false},
      {"velmor-isolation://localhost/index.html", false},
      {"http://app/index.html", false},
      {"https://app/index.html", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow_navigation(c.url), c.allowed) << c.url;
}

TEST(AdmittedCommand, ExactNamesOnly) {
  EXPECT_EQ(admitted_command("get_web_page_state"), AdmittedCommand::GetWebPageState);
  EXPECT_EQ(admitted_command("dispatch_web_page_action"), AdmittedCommand::DispatchWebPageAction);
  EXPECT_EQ(admitted_command("plugin:event|listen"), AdmittedCommand::EventListen);
  EXPECT_EQ(admitted_command("plugin:event|unlisten"), AdmittedCommand::EventUnlisten);
  // Near misses by case, a trailing space or a missing last letter are refused.
  for (const char* name : {"Get_web_page_state", "get_web_page_state ", "plugin:event|emit", "plugin:dialog|open",
                           "", "dispatch_web_page_actio"})
    EXPECT_FALSE(admitted_command(name)) << name;
}

TEST(Capability, EventCommandsOnlyForTheMainWindowAndLocalContent) {
  EXPECT_TRUE(capability_admits({"main", true, "plugin:event|listen"}));
  EXPECT_FALSE(capability_admits({"main", false, "plugin:event|listen"}));
  EXPECT_FALSE(capability_admits({"other", true, "plugin:event|unlisten"}));
  EXPECT_TRUE(capability_admits({"main", true, "get_web_page_state"}));
  // The main window with local content is not enough by itself: a command outside the admitted
  // ones is still refused.
  EXPECT_FALSE(capability_admits({"main", true, "plugin:event|emit"}));
  EXPECT_FALSE(capability_admits({"main", true, "plugin:dialog|open"}));
}

}  // namespace
}  // namespace velmor::shell
