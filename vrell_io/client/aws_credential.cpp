/*
 * Builds the masked debug text, which still tells whether a token is set.
 */
#include "vrell_io/client/aws_credential.hpp"

namespace vrell_io::client {

std::string AwsCredential::debug() const {
  return std::string("AwsCredential { key_id: \"***\", secret_key: \"***\", token: ") +
         (token ? "Some(\"***\")" : "None") + " }";
}

}  // namespace vrell_io::client
