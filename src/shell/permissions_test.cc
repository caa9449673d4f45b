/*
 * Checks the rules the way a request meets them: a name becomes an operation, which is then tried
 * against each kind of window. The expected answers are written out by hand instead of being
 * derived from the code, so a changed rule must be changed here as well. Labels and opener URLs
 * have tests of their own, with samples on both sides of each limit.
 */
#include "src/shell/permissions.h"

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

TEST(Permissions, KindComesFromTheLabel) {
  EXPECT_EQ(kind_of("main"), WindowKind::kMain);
  EXPECT_EQ(kind_of("editor"), WindowKind::kEditor);
  EXPECT_EQ(kind_of("table_Orders"), WindowKind::kTable);
  EXPECT_EQ(kind_of("table_"), WindowKind::kTable);
  EXPECT_EQ(kind_of("Main"), WindowKind::kOther);
  EXPECT_EQ(kind_of("tables"), WindowKind::kOther);
}

TEST(Permissions, SetsPerKindOfWindow) {
  using O = Operation;
  // One request name and the answer expected for each known kind; kOther needs no column because
  // its answer is always no.
  struct Row {
    const char* op;
    bool main, editor, table;
  } rows[] = {
      {"app.version", true, true, true},          {"event.emit", true, true, true},
      {"event.emit_to", true, true, true},        {"window.list", true, true, true},
      {"window.close", true, true, true},         {"dialog.ask", true, true, true},
      {"dialog.open", true, true, true},          {"dialog.save", true, true, true},
      {"notification.notify", true, false, true}, {"window.create", true, false, true},
      {"window.focus", true, false, true},        {"window.show", true, false, true},
      {"window.destroy", false, true, true},      {"window.minimize", true, false, false},
      {"fs.read_text", true, false, false},       {"fs.write_text", true, false, false},
      {"opener.open_url", true, false, false},    {"process.exit", true, false, false},
      {"process.restart", true, false, false},    {"app.vendor_origin", true, true, true},
      {"notification.is_permission_granted", true, false, true},
      {"notification.request_permission", true, false, true},
  };
  for (const Row& r : rows) {
    auto op = operation_of(r.op);
    // Stops the test on an unknown name, since the lines below dereference the optional.
    ASSERT_TRUE(op) << r.op;
    EXPECT_EQ(allowed(WindowKind::kMain, *op), r.main) << r.op;
    EXPECT_EQ(allowed(WindowKind::kEditor, *op), r.editor) << r.op;
    EXPECT_EQ(allowed(WindowKind::kTable, *op), r.table) << r.op;
    // A window of no known kind may do none of the shell's operations.
    EXPECT_FALSE(allowed(WindowKind::kOther, *op)) << r.op;
  }
  // A name outside the table gives no operation, so there is nothing to ask permission for.
  EXPECT_FALSE(operation_of("window.eval"));
  EXPECT_FALSE(allowed(WindowKind::kEditor, O::kWindowCreate));
}

TEST(Permissions, OpenerAllowsOnlyWebMailAndPhoneUrls) {
  for (const char* url : {"https://example.com/a?b=c", "http://127.0.0.1:8000/", "HTTPS://EXAMPLE.COM",
                          "mailto:someone@example.com", "tel:+441234567"}) {
    EXPECT_TRUE(url_allowed(url)) << url;
  }
  // Refused for various reasons: another scheme, nothing after the colon, a missing second slash,
  // a space or newline, or no colon at all, as in "/etc/passwd".
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "quorvane://localhost/index.html",
                          "smb://host/share", "https:", "http:/x", "mailto:", "", "https://a b",
                          "https://example.com/\n", "ftp://example.com", "/etc/passwd", "data:text/html,x"}) {
    EXPECT_FALSE(url_allowed(url)) << url;
  }
}

}  // namespace
}  // namespace quorvane::shell
