/*
 * Publishes a tray icon by serving a StatusNotifierItem object on a private session-bus
 * connection. TrayIcon::show claims a bus name, registers the object and asks the watcher to show
 * it, dispatching incoming calls on the caller's thread until the watcher answers. Only then does
 * a background thread take over the dispatch loop. An incoming method call goes through on_message
 * to handle, which builds the reply from the stored options or turns a click into a TrayEvent.
 * Destroying the icon joins that thread before closing the connection.
 */
#include "tesk-platform/shell/tray.hpp"

#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace tesk::platform {
namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* PROPS_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr int CALL_TIMEOUT_MS = 3000;

// Sent as it stands in answer to Introspect. It has to agree with the property types written by
// append_property and the methods accepted by handle(), since a client may build its calls from
// this text.
constexpr const char* INTROSPECTION =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n"
    " <interface name=\"org.kde.StatusNotifierItem\">\n"
    "  <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
    "  <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "  <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
    "  <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
    "  <method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "  <method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"v\" direction=\"out\"/></method>\n"
    "  <method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"a{sv}\" direction=\"out\"/></method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "  <method name=\"Introspect\"><arg type=\"s\" direction=\"out\"/></method>\n"
    " </interface>\n"
    "</node>\n";

// GetAll walks this list, so each name needs a branch in append_property; a name without one would
// leave a dictionary entry with a key and no value.
constexpr const char* PROPERTY_NAMES[] = {"Category", "Id",         "Title",   "Status",    "WindowId",
                                          "IconName", "IconPixmap", "ToolTip", "ItemIsMenu"};

// Atomic, so that show() calls on different threads still get different numbers and hence
// different bus names.
std::atomic<int> g_item_counter{0};

ShellError unavailable(const std::string& detail) {
    return {ShellError::Kind::TrayUnavailable, "tray not available on this desktop: " + detail};
}

}  // namespace

// State shared by show(), the dispatch thread and the destructor. libdbus holds a raw pointer to
// it as handler data, so it must keep one heap address while its unique_ptr moves into the
// TrayIcon. The options and the callback are set before the thread starts and not replaced later,
// so they need no lock.
struct TrayIcon::Impl {
    TrayIconOptions options;
    Callback on_event;
    DBusConnection* conn = nullptr;
    std::string name;
    std::atomic<bool> stop{false};
    std::thread thread;

    ~Impl() {
        // The thread uses conn until run() returns, so it is joined before the connection goes
        // away. After a failed show() no thread exists and joinable() is false. Destroying the
        // icon from on_event would make the thread wait for itself.
        stop = true;
        if (thread.joinable()) thread.join();
        // Null when the bus could not be reached. A private connection must be closed before its
        // last reference is dropped; closing it also makes the bus release the item's name, so no
        // unregister call is sent.
        if (conn != nullptr) {
            dbus_connection_close(conn);
            dbus_connection_unref(conn);
        }
    }

    // Appends the variant holding property `prop`; false for an unknown name.
    bool append_property(DBusMessageIter* it, const char* prop) const {
        // Writes one whole string variant at `it`; libdbus takes the address of the char pointer,
        // hence the local `s`.
        auto string_variant = [&](const std::string& value) {
            DBusMessageIter v;
            const char* s = value.c_str();
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &v);
            dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &s);
            dbus_message_iter_close_container(it, &v);
        };
        const std::string p = prop;
        if (p == "Category") {
            string_variant("ApplicationStatus");
        } else if (p == "Id") {
            string_variant(options.id);
        } else if (p == "Title") {
            string_variant(options.title);
        } else if (p == "Status") {
            string_variant("Active");
        } else if (p == "IconName") {
            // A host looks a name up in its icon theme before it reads the pixmaps.
            string_variant(options.pixmaps.empty() ? options.icon_name : std::string());
        } else if (p == "IconPixmap") {
            DBusMessageIter v, list;
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "a(iiay)", &v);
            dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(iiay)", &list);
            for (const auto& pm : options.pixmaps) {
                // A picture whose byte count does not fit its size is left out and the others are
                // still sent: 24 x 24 needs 24 * 24 * 4 = 2304 bytes. The factors are widened
                // first because a product such as 65536 * 65536 does not fit in an int.
                if (pm.width <= 0 || pm.height <= 0 ||
                    pm.argb.size() != static_cast<std::size_t>(pm.width) * static_cast<std::size_t>(pm.height) * 4)
                    continue;
                DBusMessageIter st, bytes;
                const dbus_int32_t w = pm.width, h = pm.height;
                const unsigned char* data = pm.argb.data();
                dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &st);
                dbus_message_iter_append_basic(&st, DBUS_TYPE_INT32, &w);
                dbus_message_iter_append_basic(&st, DBUS_TYPE_INT32, &h);
                dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "y", &bytes);
                dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(pm.argb.size()));
                dbus_message_iter_close_container(&st, &bytes);
                dbus_message_iter_close_container(&list, &st);
            }
            dbus_message_iter_close_container(&v, &list);
            dbus_message_iter_close_container(it, &v);
        } else if (p == "WindowId") {
            DBusMessageIter v;
            dbus_int32_t zero = 0;
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &v);
            dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &zero);
            dbus_message_iter_close_container(it, &v);
        } else if (p == "ItemIsMenu") {
            DBusMessageIter v;
            // libdbus reads a 32-bit value from this address, so a C++ bool would not do here.
            dbus_bool_t no = FALSE;
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "b", &v);
            dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &no);
            dbus_message_iter_close_container(it, &v);
        } else if (p == "ToolTip") {
            // (icon name, icon pixmaps, title, description)
            DBusMessageIter v, st, pixmaps;
            const char* empty = "";
            const char* title = options.tooltip.c_str();
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &v);
            dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &st);
            dbus_message_iter_append_basic(&st, DBUS_TYPE_STRING, &empty);
            // There are no tooltip pictures, but the empty array must still be opened and closed,
            // or the struct would lack its second field.
            dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "(iiay)", &pixmaps);
            dbus_message_iter_close_container(&st, &pixmaps);
            dbus_message_iter_append_basic(&st, DBUS_TYPE_STRING, &title);
            dbus_message_iter_append_basic(&st, DBUS_TYPE_STRING, &empty);
            dbus_message_iter_close_container(&v, &st);
            dbus_message_iter_close_container(it, &v);
        } else {
            return false;
        }
        return true;
    }

    // Builds the reply to one method call; the caller must unref it. Null stands for a message
    // without a member name, which on_message then leaves unhandled. A call that matches no
    // branch, such as Set, gets an error reply.
    DBusMessage* handle(DBusMessage* msg) {
        const char* iface = dbus_message_get_interface(msg);
        const char* member = dbus_message_get_member(msg);
        if (member == nullptr) return nullptr;
        const std::string m = member;
        // The interface is optional in a D-Bus method call. Introspect and the item's own methods
        // accept its absence, while Get and GetAll need it spelled out.
        const std::string i = iface != nullptr ? iface : "";

        if ((i.empty() || i == "org.freedesktop.DBus.Introspectable") && m == "Introspect") {
            DBusMessage* reply = dbus_message_new_method_return(msg);
            dbus_message_append_args(reply, DBUS_TYPE_STRING, &INTROSPECTION, DBUS_TYPE_INVALID);
            return reply;
        }
        if ((i.empty() || i == ITEM_INTERFACE) &&
            (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu" || m == "Scroll")) {
            DBusMessage* reply = dbus_message_new_method_return(msg);
            // The event is delivered before the reply is sent, so a slow callback delays the
            // answer to the host. Scroll is answered but raises no event.
            if (on_event && m != "Scroll") {
                on_event(m == "Activate"            ? TrayEvent::Activate
                         : m == "SecondaryActivate" ? TrayEvent::SecondaryActivate
                                                    : TrayEvent::ContextMenu);
            }
            return reply;
        }
        if (i == PROPS_INTERFACE && m == "Get") {
            const char* want_iface = nullptr;
            const char* prop = nullptr;
            DBusError err;
            dbus_error_init(&err);
            if (!dbus_message_get_args(msg, &err, DBUS_TYPE_STRING, &want_iface, DBUS_TYPE_STRING, &prop,
                                       DBUS_TYPE_INVALID)) {
                DBusMessage* reply = dbus_message_new_error(msg, DBUS_ERROR_INVALID_ARGS, err.message);
                dbus_error_free(&err);
                return reply;
            }
            DBusMessage* reply = dbus_message_new_method_return(msg);
            DBusMessageIter it;
            dbus_message_iter_init_append(reply, &it);
            // append_property appends nothing for an unknown name. In either failure the prepared
            // return message is dropped, and an error message takes its place.
            if (std::strcmp(want_iface, ITEM_INTERFACE) != 0 || !append_property(&it, prop)) {
                dbus_message_unref(reply);
                return dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
            }
            return reply;
        }
        if (i == PROPS_INTERFACE && m == "GetAll") {
            DBusMessage* reply = dbus_message_new_method_return(msg);
            DBusMessageIter it, dict;
            dbus_message_iter_init_append(reply, &it);
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
            const char* want_iface = nullptr;
            // A foreign interface or bad arguments leave the array empty, and the caller still
            // gets a reply of type a{sv}.
            if (dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &want_iface, DBUS_TYPE_INVALID) &&
                std::strcmp(want_iface, ITEM_INTERFACE) == 0) {
                for (const char* prop : PROPERTY_NAMES) {
                    DBusMessageIter entry;
                    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &prop);
                    append_property(&entry, prop);
                    dbus_message_iter_close_container(&dict, &entry);
                }
            }
            dbus_message_iter_close_container(&it, &dict);
            return reply;
        }
        return dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    }

    // Entry point for messages to ITEM_PATH; `data` is the Impl given at registration. A call
    // flagged as needing no reply still takes effect in handle(). Sending keeps its own reference
    // to the reply, so the unref is due in both cases.
    static DBusHandlerResult on_message(DBusConnection* c, DBusMessage* msg, void* data) {
        if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        DBusMessage* reply = static_cast<Impl*>(data)->handle(msg);
        if (reply == nullptr) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        if (!dbus_message_get_no_reply(msg)) dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    void run() {
        // Each round waits at most 100 ms for traffic, which bounds how long the destructor waits
        // on an idle bus. The call returns false once the connection is lost, and the thread then
        // ends.
        while (!stop.load() && dbus_connection_read_write_dispatch(conn, 100)) {}
    }
};

std::expected<std::unique_ptr<TrayIcon>, ShellError> TrayIcon::show(TrayIconOptions options, Callback on_event) {
    // The connection is opened on the caller's thread and later served by another, so libdbus
    // needs its locks set up first. The static does this once and remembers the outcome.
    static const bool threads_ready = dbus_threads_init_default() != FALSE;
    if (!threads_ready) return std::unexpected(unavailable("the D-Bus library has no thread support"));

    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->on_event = std::move(on_event);

    DBusError err;
    dbus_error_init(&err);
    impl->conn = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (impl->conn == nullptr) {
        std::string why = dbus_error_is_set(&err) ? err.message : "no session bus";
        dbus_error_free(&err);
        return std::unexpected(unavailable(why));
    }
    // A bus connection ends the process on disconnect by default; without this line, losing the
    // session bus would take the whole program down.
    dbus_connection_set_exit_on_disconnect(impl->conn, FALSE);

    // The counter is raised before use: the first icon of process 4242 gets a name ending in
    // -4242-1, the next one -4242-2.
    impl->name =
        "org.freedesktop.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_item_counter);
    // Without queueing, a taken name is reported at once. That outcome sets no error, hence the
    // fallback text below.
    if (dbus_bus_request_name(impl->conn, impl->name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::string why = dbus_error_is_set(&err) ? err.message : "the item's bus name is taken";
        dbus_error_free(&err);
        return std::unexpected(unavailable(why));
    }
    static const DBusObjectPathVTable vtable{nullptr, &Impl::on_message, nullptr, nullptr, nullptr, nullptr};
    // The object must be in place before the watcher hears of it. From here on, as above, an early
    // return destroys impl, which closes the connection.
    if (!dbus_connection_register_object_path(impl->conn, ITEM_PATH, &vtable, impl.get()))
        return std::unexpected(unavailable("could not register the item object"));

    DBusMessage* call =
        dbus_message_new_method_call(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem");
    const char* service = impl->name.c_str();
    dbus_message_append_args(call, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
    // The watcher calls back into the item (reads its properties) while it registers it; the
    // blocking call below still dispatches those calls through the object-path handler.
    std::string failure;
    DBusPendingCall* pending = nullptr;
    if (!dbus_connection_send_with_reply(impl->conn, call, &pending, CALL_TIMEOUT_MS) || pending == nullptr) {
        dbus_message_unref(call);
        return std::unexpected(unavailable("the session bus connection is closed"));
    }
    dbus_message_unref(call);
    while (!dbus_pending_call_get_completed(pending) && dbus_connection_read_write_dispatch(impl->conn, 100)) {}
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    if (reply == nullptr) return std::unexpected(unavailable("no answer from the tray host"));
    // With no watcher running, the bus itself answers with an error, giving for example "no tray
    // host (org.freedesktop.DBus.Error.ServiceUnknown)".
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        dbus_set_error_from_message(&err, reply);
        failure = err.name != nullptr ? err.name : "error";
        dbus_error_free(&err);
        dbus_message_unref(reply);
        return std::unexpected(unavailable("no tray host (" + failure + ")"));
    }
    dbus_message_unref(reply);

    // The thread starts last, so the loop above and run() do not dispatch at the same time. It
    // gets a raw pointer because impl is moved from below, while the Impl itself stays where it
    // is.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;
const std::string& TrayIcon::bus_name() const {
    return impl_->name;
}

}  // namespace tesk::platform
