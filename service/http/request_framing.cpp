#include "http/request_framing.h"

#include <algorithm>

namespace vomlar::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;

// Where a request's header ends in `data` (just past its blank line); 0 while it has not all
// arrived; -1 when a line ends in a bare LF or is folded onto the line before. Readers disagree
// on such lines, and a request that a proxy and this service read differently can carry a second
// request inside the first. `scanned` keeps the place between calls, so each byte is looked at once.
long header_end(std::string_view data, size_t& scanned)
{
    for (size_t i = scanned; i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        if (i == 0 || data[i - 1] != '\r')
            return -1;
        if (i >= 3 && data[i - 2] == '\n' && data[i - 3] == '\r')
            return static_cast<long>(i + 1);
        if (i + 1 == data.size()) {
            scanned = i; // the next byte tells whether this line is folded
            return 0;
        }
        if (data[i + 1] == ' ' || data[i + 1] == '\t')
            return -1;
    }
    scanned = data.size();
    return 0;
}

// How the body is framed must be plain: at most one Content-Length of digits only, or one
// Transfer-Encoding that is exactly chunked, never both. Anything else may be framed otherwise
// by a proxy in front, and what it takes for a body this service would take for a request.
bool plain_framing(const bhttp::request_parser<bhttp::string_body>::value_type& header)
{
    size_t lengths = 0, codings = 0;
    bool plain = true;
    for (const auto& field : header) {
        if (field.name() == bhttp::field::content_length) {
            ++lengths;
            plain = plain && !field.value().empty()
                && std::all_of(field.value().begin(), field.value().end(), [](char c) { return c >= '0' && c <= '9'; });
        } else if (field.name() == bhttp::field::transfer_encoding) {
            ++codings;
            plain = plain && beast::iequals(field.value(), "chunked");
        }
    }
    return plain && lengths + codings <= 1;
}

// A request the parser could not read, as opposed to one that stopped or ran out of time.
bool malformed(const boost::system::error_code& ec)
{
    return ec && ec.category() == bhttp::make_error_code(bhttp::error::need_more).category()
        && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

std::string client_address(const Request& request, bool behind_proxy)
{
    if (behind_proxy && request.has_header("X-Forwarded-For")) {
        auto chain = request.get_header_value("X-Forwarded-For");
        auto comma = chain.rfind(',');
        auto last = comma == std::string::npos ? chain : chain.substr(comma + 1);
        auto first = last.find_first_not_of(' ');
        if (first != std::string::npos)
            return last.substr(first, 64);
    }
    return request.remote_addr;
}

} // namespace vomlar::http
