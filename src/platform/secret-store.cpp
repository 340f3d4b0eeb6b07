// Secret Service access through libsecret's service API. The password convenience calls are not
// used because they may pick a file-based backend; here the store is the D-Bus service or nothing.
// Every call is bounded: a locked keyring's unlock prompt or a service that never answers ends
// in an error after a few seconds instead of holding the caller.
#include "platform/secret-store.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "config/app-config.h"
#include "runtime/task.h"

namespace zamrel {
namespace {

// Long enough for a service that the bus starts on demand, short enough that a prompt nobody
// answers does not hold the sign-in.
constexpr std::chrono::seconds kSecretServiceTimeout{5};

// One call's cancellable, cancelled by a watchdog once the bound has passed.
class BoundedCall {
 public:
  BoundedCall() : cancellable_(g_cancellable_new()) {
    watchdog_ = Task::spawn([this](std::stop_token stop) {
      if (!sleep_for(stop, kSecretServiceTimeout)) return;
      timed_out_ = true;
      g_cancellable_cancel(cancellable_);
    });
  }
  ~BoundedCall() {
    watchdog_.abort();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool timed_out() const { return timed_out_; }

 private:
  GCancellable* cancellable_;
  std::atomic<bool> timed_out_{false};
  Task watchdog_;  // last: stopped before what it touches goes
};

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.zamrel.downloader.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

struct Attributes {
  explicit Attributes(std::string_view account)
      : service(kIdentifier), account(account), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), service.data());
    g_hash_table_insert(table, const_cast<char*>("account"), this->account.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  std::string service;
  std::string account;
  GHashTable* table;
};

std::string failure(std::string_view what, GError* error, const BoundedCall& call) {
  std::string text =
      call.timed_out()
          ? fmt::format(
                "credential store unavailable: {}: no answer within {} seconds (the keyring may be locked "
                "or waiting for its unlock prompt)",
                what, kSecretServiceTimeout.count())
          : fmt::format("credential store unavailable: {}: {}", what, error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

std::expected<SecretService*, std::string> connect(const BoundedCall& call) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, call.cancellable(), &error);
  if (!service) return std::unexpected(failure("cannot reach the Secret Service", error, call));
  return service;
}

}  // namespace

std::expected<void, std::string> store_secret(std::string_view account, std::string_view label,
                                              std::string_view secret) {
  BoundedCall call;
  auto service = connect(call);
  if (!service) return std::unexpected(service.error());
  Attributes attributes(account);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  std::string label_text(label);
  gboolean stored = secret_service_store_sync(*service, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                              label_text.c_str(), value, call.cancellable(), &error);
  secret_value_unref(value);
  g_object_unref(*service);
  if (!stored) return std::unexpected(failure("cannot store the item", error, call));
  return {};
}

std::expected<std::optional<std::string>, std::string> lookup_secret(std::string_view account) {
  BoundedCall call;
  auto service = connect(call);
  if (!service) return std::unexpected(service.error());
  Attributes attributes(account);
  GError* error = nullptr;
  SecretValue* value = secret_service_lookup_sync(*service, schema(), attributes.table, call.cancellable(), &error);
  g_object_unref(*service);
  if (error) {
    if (value) secret_value_unref(value);
    return std::unexpected(failure("cannot read the item", error, call));
  }
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::optional<std::string> secret(std::in_place, bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return secret;
}

std::expected<bool, std::string> clear_secret(std::string_view account) {
  BoundedCall call;
  auto service = connect(call);
  if (!service) return std::unexpected(service.error());
  Attributes attributes(account);
  GError* error = nullptr;
  gboolean removed = secret_service_clear_sync(*service, schema(), attributes.table, call.cancellable(), &error);
  g_object_unref(*service);
  if (error) return std::unexpected(failure("cannot remove the item", error, call));
  return removed != FALSE;
}

void disconnect_secret_service() { secret_service_disconnect(); }

}  // namespace zamrel
