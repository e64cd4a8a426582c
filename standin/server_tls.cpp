/*
 * Starts a TLS connection; owner.tls must already be set, as Server::Start ensures.
 */
#include "standin/server_connection.h"

namespace standin {

void StartTlsConnection(Server::Impl& owner, std::string peer, tcp::socket&& socket) {
  std::make_shared<Connection<TlsStream>>(owner, std::move(peer), std::move(socket), *owner.tls)
      ->Run();
}

}  // namespace standin
