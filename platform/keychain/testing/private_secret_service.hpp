#pragma once
// For tests: a private session D-Bus with a gnome-keyring daemon serving the Secret Service from
// a fresh folder, its login collection created and unlocked. While the object lives, this
// process's DBUS_SESSION_BUS_ADDRESS points at the private bus; both daemons are stopped when it
// dies.
//
// Requires: created before anything in the process has connected to a session bus (the bus
// connection is made once per process). Not thread-safe.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/process/process.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::keychain::testing {

class PrivateSecretService {
 public:
  /// Starts both daemons and waits until the Secret Service answers on the bus.
  /// Errors: a daemon is missing or does not come up (the message says which).
  [[nodiscard]] static std::expected<std::unique_ptr<PrivateSecretService>, std::string> start();

  /// One service for the whole test process, started on first use and never stopped: the
  /// process's bus connection ends the process when the bus goes away, so the daemons are left
  /// to go with the process instead.
  [[nodiscard]] static std::expected<PrivateSecretService*, std::string> shared();

  ~PrivateSecretService();
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  const std::string& bus_address() const { return bus_address_; }

  /// The folder holding the keyring files.
  std::filesystem::path keyring_folder() const { return dir_ / "data" / "keyrings"; }

 private:
  PrivateSecretService() = default;

  platform::testing::TempDir dir_;
  std::string bus_address_;
  std::optional<platform::process::Child> bus_;
  std::optional<platform::process::Child> keyring_;
};

}  // namespace platform::keychain::testing
