#include "platform/linux/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <string>

namespace sondrel::platform::linux_desktop {
namespace {

const SecretSchema* credential_schema() {
  // Matched by attributes only, so that secret-tool and other clients find the items too.
  static const SecretSchema schema = {"com.kavrint.sondrel.Secret",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

Error take_error(GError* error, std::string_view what) {
  std::string text = std::string(what) + ": " + (error ? error->message : "unknown failure");
  if (error) g_error_free(error);
  return Error{std::move(text)};
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::read_secret(std::string_view service,
                                                               std::string_view user) {
  std::string s(service), u(user);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                              s.c_str(), "account", u.c_str(), nullptr);
  if (error) return make_error(take_error(error, "secret lookup failed"));
  if (!secret) return std::optional<std::string>();
  std::string text(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return std::optional<std::string>(std::move(text));
}

Result<void> LibsecretStore::write_secret(std::string_view service, std::string_view user,
                                          std::string_view secret) {
  std::string s(service), u(user), value(secret);
  std::string label = "Sondrel (" + s + ")";
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                               label.c_str(), value.c_str(), nullptr, &error,
                                               "service", s.c_str(), "account", u.c_str(), nullptr);
  // The copy held the secret; clear it before the memory goes back.
  std::fill(value.begin(), value.end(), '\0');
  if (error || !stored) return make_error(take_error(error, "secret store failed"));
  return {};
}

Result<void> LibsecretStore::delete_secret(std::string_view service, std::string_view user) {
  std::string s(service), u(user);
  GError* error = nullptr;
  // False without an error means nothing matched, which counts as deleted.
  secret_password_clear_sync(credential_schema(), nullptr, &error, "service", s.c_str(), "account",
                             u.c_str(), nullptr);
  if (error) return make_error(take_error(error, "secret delete failed"));
  return {};
}

}  // namespace sondrel::platform::linux_desktop
