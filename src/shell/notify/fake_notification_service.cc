/*
 * Plays the desktop's notification service on a given bus so that tests can see what was sent and
 * simulate clicks. start() connects, registers the object and asks for the well-known name; from
 * then on GDBus passes method calls to on_call, which records each Notify and answers it.
 * invoke_action goes the other way and broadcasts the signals of a click. Calls and the name
 * callback are dispatched by the main context that is the thread default when start() runs, so
 * that context has to be iterated.
 */
#include "src/shell/notify/fake_notification_service.h"

#include <memory>

#include <gio/gio.h>

namespace quorvane::shell::testing {

namespace {

// Serves both as the bus name and as the interface name of the emitted signals.
constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
// GDBus checks incoming arguments against this description before on_call runs, so the format
// strings there must agree with the types declared here.
constexpr char kXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// The reason code for "closed by a call" of the notification protocol.
constexpr uint32_t kClosedByUser = 2;

}  // namespace

std::unique_ptr<FakeNotificationService> FakeNotificationService::start(const std::string& address, std::string* error) {
  std::unique_ptr<FakeNotificationService> self(new FakeNotificationService());
  GError* e = nullptr;
  // A private connection rather than GLib's shared session bus one, so the destructor can close it
  // without cutting off the client in the same process.
  self->bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (!self->bus_) {
    if (error) *error = e ? e->message : "cannot connect";
    if (e) g_error_free(e);
    return nullptr;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_call, nullptr, nullptr, {}};
  self->registration_ = g_dbus_connection_register_object(self->bus_, kPath, node->interfaces[0], &vtable, self.get(), nullptr, &e);
  // The registration keeps its own reference to the interface description, so the parsed node can
  // go at once, on success and on failure.
  g_dbus_node_info_unref(node);
  if (self->registration_ == 0) {
    if (error) *error = e ? e->message : "cannot register";
    if (e) g_error_free(e);
    return nullptr;
  }
  // Only requests the name: start() returns before it is granted, and owned_ turns true later in
  // on_name_acquired. A client has to wait for that before it can reach the service by name.
  self->owner_ = g_bus_own_name_on_connection(self->bus_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                              &FakeNotificationService::on_name_acquired, nullptr, self.get(), nullptr);
  return self;
}

// Undone in reverse order, since giving up the name and unregistering the object still need the
// connection. The checks let a start that failed partway be torn down here too.
FakeNotificationService::~FakeNotificationService() {
  if (owner_) g_bus_unown_name(owner_);
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

void FakeNotificationService::on_name_acquired(GDBusConnection*, const char*, void* data) {
  static_cast<FakeNotificationService*>(data)->owned_ = true;
}

void FakeNotificationService::on_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method,
                                      GVariant* params, GDBusMethodInvocation* inv, void* data) {
  auto* self = static_cast<FakeNotificationService*>(data);
  const std::string m = method;
  if (m == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "quorvane-tests", "1", "1.2"));
  } else if (m == "CloseNotification") {
    uint32_t id = 0;
    g_variant_get(params, "(u)", &id);
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (m == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    uint32_t replaces = 0;
    int32_t timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // The & strings point into params and are not freed, while the actions iterator and the hints
    // are new and are released below. Strings are copied into the record because params does not
    // outlive the call.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    RecordedNotification r;
    // An id of 0 asks for a new notification and takes the next number; a call with replaces 7
    // keeps id 7 and is still recorded as a further entry.
    r.id = replaces != 0 ? replaces : self->next_id_++;
    r.app_name = app;
    r.summary = summary;
    r.body = body;
    const char* a = nullptr;
    while (g_variant_iter_next(actions, "&s", &a)) r.actions.emplace_back(a);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    {
      // Calls are handled on the service's thread while a test may read the list from its own. The
      // record is stored before the reply, so it is there once the sender's call returns.
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->shown_.push_back(r);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", r.id));
  } else {
    // GDBus itself rejects methods that kXml does not declare; this answers one that is declared
    // but has no branch above, so its caller is not left waiting.
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// The action must go out before the close, because the notifier forgets the extra data on close
// and would then ignore the click. The close follows for any key, and the id is not checked
// against shown_. The flush sends both signals before returning.
void FakeNotificationService::invoke_action(uint32_t id, const std::string& action_key) {
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kName, "ActionInvoked", g_variant_new("(us)", id, action_key.c_str()), nullptr);
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, kClosedByUser), nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace quorvane::shell::testing
