#pragma once
// Checks on how a request is framed that the parser itself does not make: a request that a proxy
// in front and this service would read differently must be refused, not guessed at.

#include "http/message.h"

#include <boost/beast/http.hpp>

#include <string>
#include <string_view>

namespace vomlar::http {

// Where a request's header ends in `data` (just past its blank line); 0 while it has not all
// arrived; -1 when a line ends in a bare LF or is folded onto the line before. `scanned` keeps the
// place between calls, so each byte is looked at once.
long header_end(std::string_view data, size_t& scanned);
// At most one Content-Length of digits only, or one Transfer-Encoding that is exactly chunked.
bool plain_framing(const boost::beast::http::request_parser<boost::beast::http::string_body>::value_type& header);
// A request the parser could not read, as opposed to one that stopped or ran out of time.
bool malformed(const boost::system::error_code& ec);
// The socket's peer, or behind the operator's own proxy the last X-Forwarded-For entry.
std::string client_address(const Request& request, bool behind_proxy);

} // namespace vomlar::http
