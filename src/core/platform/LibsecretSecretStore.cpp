#include "core/platform/LibsecretSecretStore.h"

// The session's object path (to close it) is in the part of the API marked unstable; it has been
// there unchanged since libsecret 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/platform/BundleLayout.h"

namespace vintrel {
namespace {

// Error domain of the dialogs this store refuses to show.
GQuark promptRefusedQuark() {
    return g_quark_from_static_string("vintrel-secret-prompt-refused");
}

GVariant* refusePromptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
    g_set_error_literal(error, promptRefusedQuark(), 1, "the keyring needs a dialog");
    return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer userData) {
    GTask* task = g_task_new(self, cancellable, callback, userData);
    g_task_return_new_error(task, promptRefusedQuark(), 1, "the keyring needs a dialog");
    g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(reinterpret_cast<GTask*>(result), error));
}

void quietServiceClassInit(gpointer klass, gpointer) {
    auto* serviceClass = static_cast<SecretServiceClass*>(klass);
    serviceClass->prompt_sync = refusePromptSync;
    serviceClass->prompt_async = refusePromptAsync;
    serviceClass->prompt_finish = refusePromptFinish;
}

// A SecretService whose every prompt (unlock, create collection, confirm) fails at once, so no
// call can wait on a dialog nobody will answer.
GType quietServiceType() {
    static const GType type = [] {
        GTypeQuery query{};
        g_type_query(SECRET_TYPE_SERVICE, &query);
        return g_type_register_static_simple(SECRET_TYPE_SERVICE, "VintrelQuietSecretService",
                                             query.class_size, quietServiceClassInit, query.instance_size,
                                             nullptr, static_cast<GTypeFlags>(0));
    }();
    return type;
}

SecretSchema schemaWith(SecretSchemaFlags flags) {
    // Stored with every item: "<bundle identifier>.GenericSecret".
    static const std::string name = BundleLayout::qualifiedName("GenericSecret");
    SecretSchema s{};
    s.name = name.c_str();
    s.flags = flags;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
}

// The schema items are created with: their schema name is stored with them.
const SecretSchema* schema() {
    static const SecretSchema value = schemaWith(SECRET_SCHEMA_NONE);
    return &value;
}

// The schema items are searched with: service and account only. A keyring loaded locked from
// disk (its daemon restarted after the session's unlock) knows the attributes of its items but
// not their schema name, so a search that also asked for the name would find nothing there and
// read as "not found".
const SecretSchema* searchSchema() {
    static const SecretSchema value = schemaWith(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &value;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// A status for a failure after the bus was reached.
int statusForError(const GError* error) {
    if (error->domain == promptRefusedQuark()) return kSecretKeyringLocked;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED: return kSecretKeyringLocked;
            case SECRET_ERROR_NO_SUCH_OBJECT: return kSecretItemNotFound;
            default: return kSecretOtherFailure;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            case G_DBUS_ERROR_UNKNOWN_METHOD:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_UNKNOWN_INTERFACE:
                return kSecretNoService;
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
                return kSecretAccessDenied;
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
                return kSecretNotResponding;
            default: return kSecretOtherFailure;
        }
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kSecretAccessDenied;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return kSecretNotResponding;
    if (error->domain == G_IO_ERROR) {
        // The bus went away under us.
        if (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_BROKEN_PIPE) return kSecretNoSessionBus;
    }
    return kSecretOtherFailure;
}

AttributesPtr attributesFor(const std::string& service, const std::string& account) {
    return AttributesPtr(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(),
                                                 nullptr));
}

// Cancels every D-Bus call of one store operation once its deadline passes, so a keyring that
// stopped answering costs at most the deadline instead of the bus's 25 s per call.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                expired_ = true;
                g_cancellable_cancel(cancellable_);
            }
        });
    }

    ~CallDeadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool expired_ = false;
    std::thread watcher_;
};

// A secret-service proxy with its own encrypted session for one store call. The session is closed
// at the end: the daemon keeps every open session until the bus connection ends, and the process
// keeps its shared connection for life.
class Session {
public:
    explicit Session(std::chrono::milliseconds limit) : deadline_(limit), limit_(limit) {
        if (!sessionBusIsGiven()) {
            status_ = kSecretNoSessionBus;
            return;
        }
        GError* raw = nullptr;
        // The process-wide session bus connection; told apart from a bus without a secret service.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable(), &raw);
        if (bus == nullptr) {
            ErrorPtr failure(raw);
            status_ = deadline_.expired() ? kSecretNotResponding : kSecretNoSessionBus;
            return;
        }
        // GLib's shared bus connection would end the whole process when the bus goes away; the
        // host keeps running and reports kSecretNoSessionBus instead.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
        service_ = secret_service_open_sync(quietServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable(),
                                            &raw);
        if (service_ == nullptr) {
            ErrorPtr failure(raw);
            status_ = failure ? statusForError(failure.get()) : kSecretOtherFailure;
            if (status_ == kSecretOtherFailure || status_ == kSecretItemNotFound) status_ = kSecretNoService;
            if (deadline_.expired()) status_ = kSecretNotResponding;
        }
    }

    ~Session() {
        if (service_ == nullptr) return;
        if (const gchar* path = secret_service_get_session_dbus_path(service_); path != nullptr) {
            auto* proxy = G_DBUS_PROXY(service_);
            GVariant* reply = g_dbus_connection_call_sync(
                g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
                "org.freedesktop.Secret.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                static_cast<gint>(limit_.count()), nullptr, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
        }
        g_object_unref(service_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int status() const { return status_; }
    GCancellable* cancellable() const { return deadline_.cancellable(); }

    // The status for a failed call: a call cut off by the deadline is a keyring that did not
    // answer, never a dismissed dialog.
    int failedStatus(const GError* error) {
        if (deadline_.expired()) return kSecretNotResponding;
        return error != nullptr ? statusForError(error) : kSecretOtherFailure;
    }

    SecretService* service() const { return service_; }

    // Every item of this service and account, locked ones included (status kSecretSuccess), or
    // the failing status.
    std::pair<int, ItemList> find(const std::string& service, const std::string& account, SecretSearchFlags flags) {
        if (status_ != kSecretSuccess) return {status_, nullptr};
        const AttributesPtr attributes = attributesFor(service, account);
        GError* raw = nullptr;
        ItemList items(secret_service_search_sync(service_, searchSchema(), attributes.get(),
                                                  static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
                                                  cancellable(), &raw));
        if (raw != nullptr) {
            ErrorPtr failure(raw);
            return {failedStatus(failure.get()), nullptr};
        }
        return {kSecretSuccess, std::move(items)};
    }

private:
    CallDeadline deadline_;
    std::chrono::milliseconds limit_;
    SecretService* service_ = nullptr;
    int status_ = kSecretSuccess;
};

bool anyLocked(GList* items) {
    for (GList* node = items; node != nullptr; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return true;
    }
    return false;
}

std::unique_ptr<SecretValue, void (*)(gpointer)> valueFor(const Bytes& secret) {
    // The value keeps its own copy; the caller's bytes stay the caller's.
    return {secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                             "application/octet-stream"),
            secret_value_unref};
}

// Applies change to every item of this service and account: kSecretItemNotFound when there is
// none, kSecretKeyringLocked when any is locked (nothing changed then).
template <typename Change>
int changeEveryItem(std::chrono::milliseconds deadline, const std::string& service, const std::string& account,
                    Change change) {
    Session session(deadline);
    const auto [status, items] = session.find(service, account, SECRET_SEARCH_NONE);
    if (status != kSecretSuccess) return status;
    if (!items) return kSecretItemNotFound;
    if (anyLocked(items.get())) return kSecretKeyringLocked;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        GError* raw = nullptr;
        if (!change(static_cast<SecretItem*>(node->data), session.cancellable(), &raw)) {
            ErrorPtr failure(raw);
            return session.failedStatus(failure.get());
        }
    }
    return kSecretSuccess;
}

}  // namespace

bool sessionBusIsGiven() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    // The per-user bus of the login session, which GLib uses when no address is set.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat status {};
    const std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

LibsecretSecretStore::LibsecretSecretStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

SecretLookup LibsecretSecretStore::lookup(const std::string& service, const std::string& account) {
    Session session(deadline_);
    const auto [status, items] = session.find(service, account, SECRET_SEARCH_LOAD_SECRETS);
    if (status != kSecretSuccess) return {status, {}};
    if (!items) return {kSecretItemNotFound, {}};
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) continue;
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) continue;
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        SecretLookup found{kSecretSuccess, Bytes(reinterpret_cast<const std::uint8_t*>(data),
                                                 reinterpret_cast<const std::uint8_t*>(data) + length)};
        secret_value_unref(value);
        return found;
    }
    // Items exist but none could be read: they sit in a locked collection.
    return {kSecretKeyringLocked, {}};
}

int LibsecretSecretStore::update(const std::string& service, const std::string& account, const Bytes& secret) {
    const auto value = valueFor(secret);
    return changeEveryItem(deadline_, service, account, [&](SecretItem* item, GCancellable* cancel, GError** error) {
        return secret_item_set_secret_sync(item, value.get(), cancel, error);
    });
}

int LibsecretSecretStore::add(const std::string& service, const std::string& account, const Bytes& secret) {
    Session session(deadline_);
    const auto [status, items] = session.find(service, account, SECRET_SEARCH_NONE);
    if (status != kSecretSuccess) return status;
    if (items) return kSecretDuplicateItem;

    GError* raw = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(session.service(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, session.cancellable(), &raw);
    if (collection == nullptr) {
        ErrorPtr failure(raw);
        // No default keyring yet: making one needs a password dialog.
        return failure ? session.failedStatus(failure.get()) : kSecretKeyringLocked;
    }
    const std::unique_ptr<SecretCollection, GObjectUnref> collectionOwner(collection);
    if (secret_collection_get_locked(collection)) return kSecretKeyringLocked;

    const std::string label = service + " (" + account + ")";
    const auto value = valueFor(secret);
    const AttributesPtr attributes = attributesFor(service, account);
    SecretItem* item = secret_item_create_sync(collection, schema(), attributes.get(), label.c_str(), value.get(),
                                               SECRET_ITEM_CREATE_NONE, session.cancellable(), &raw);
    if (item == nullptr) {
        ErrorPtr failure(raw);
        return session.failedStatus(failure.get());
    }
    g_object_unref(item);
    return kSecretSuccess;
}

int LibsecretSecretStore::clear(const std::string& service, const std::string& account) {
    return changeEveryItem(deadline_, service, account, [](SecretItem* item, GCancellable* cancel, GError** error) {
        return secret_item_delete_sync(item, cancel, error);
    });
}

}  // namespace vintrel
