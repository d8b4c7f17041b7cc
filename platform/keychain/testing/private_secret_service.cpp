#include "platform/keychain/testing/private_secret_service.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process/testing/tied_child.hpp"

namespace platform::keychain::testing {
namespace {

using namespace std::chrono_literals;

// Whether `name` has an owner on the bus at `address`, asked over a connection of our own so
// that the process's shared session connection is not created early.
bool name_has_owner(const std::string& address, const char* name) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, &error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(connection);
  return owned;
}

}  // namespace

std::expected<std::unique_ptr<PrivateSecretService>, std::string> PrivateSecretService::start() {
  std::unique_ptr<PrivateSecretService> service(new PrivateSecretService());
  const auto& dir = service->dir_;
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);

  platform::process::SpawnOptions bus_options;
  bus_options.pipe_stdout = true;
  bus_options.null_stdin = true;
  bus_options.discard_stderr = true;  // it complains about file-descriptor limits as root
  const std::vector<std::string> bus_args = {
      "--session", "--nofork", "--print-address=1",
      "--address=unix:path=" + (dir / "run" / "bus").string()};
  auto bus = platform::process::testing::spawn_tied("/usr/bin/dbus-daemon", bus_args, bus_options);
  if (!bus) return std::unexpected("cannot start dbus-daemon: " + bus.error().message);
  service->bus_.emplace(std::move(*bus));
  std::string address = service->bus_->read_stdout(std::chrono::steady_clock::now() + 10s, "\n");
  if (auto nl = address.find('\n'); nl != std::string::npos) address.resize(nl);
  if (address.empty()) return std::unexpected(std::string("dbus-daemon printed no address"));
  service->bus_address_ = address;

  // gnome-keyring creates the login collection with the password read on standard input.
  const auto password_file = dir / "password";
  std::ofstream(password_file) << "test-password";
  platform::process::SpawnOptions keyring_options;
  keyring_options.stdin_path = password_file;
  keyring_options.stdout_path = dir / "keyring.out";
  keyring_options.stderr_path = dir / "keyring.err";
  keyring_options.set_env = {{"DBUS_SESSION_BUS_ADDRESS", address},
                             {"XDG_DATA_HOME", (dir / "data").string()},
                             {"XDG_RUNTIME_DIR", (dir / "run").string()}};
  const std::vector<std::string> keyring_args = {"--foreground", "--unlock",
                                                 "--components=secrets"};
  // The keyring daemon also ends by itself once its bus is gone.
  auto keyring =
      platform::process::spawn("/usr/bin/gnome-keyring-daemon", keyring_args, keyring_options);
  if (!keyring)
    return std::unexpected("cannot start gnome-keyring-daemon: " + keyring.error().message);
  service->keyring_.emplace(std::move(*keyring));

  bool ready = false;
  for (int i = 0; i < 200 && !ready; ++i) {
    ready = name_has_owner(address, "org.freedesktop.secrets");
    if (!ready) std::this_thread::sleep_for(25ms);
  }
  if (!ready) return std::unexpected(std::string("the Secret Service did not come up"));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return service;
}

std::expected<PrivateSecretService*, std::string> PrivateSecretService::shared() {
  static auto* service =
      new std::expected<std::unique_ptr<PrivateSecretService>, std::string>(start());
  if (!*service) return std::unexpected(service->error());
  return service->value().get();
}

PrivateSecretService::~PrivateSecretService() {
  if (keyring_) {
    keyring_->signal(SIGTERM);
    auto status = keyring_->wait_for(5s);
    if (!status || !status->has_value()) {
      keyring_->signal(SIGKILL);
      (void)keyring_->wait();
    }
  }
  if (bus_) platform::process::testing::stop_tied(*bus_);
}

}  // namespace platform::keychain::testing
