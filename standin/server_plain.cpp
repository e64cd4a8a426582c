/*
 * Starts a connection over an unencrypted socket; its pending callbacks then own it.
 */
#include "standin/server_connection.h"

namespace standin {

void StartPlainConnection(Server::Impl& owner, std::string peer, tcp::socket&& socket) {
  std::make_shared<Connection<PlainStream>>(owner, std::move(peer), std::move(socket))->Run();
}

}  // namespace standin
