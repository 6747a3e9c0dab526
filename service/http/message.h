#pragma once
// One request and its answer as the routes see them, independent of the socket layer.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vomlar::http {

// Header names are compared without case.
struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct Request {
    std::string method;
    std::string target; // as sent: path and query
    std::string path; // percent-decoded
    std::map<std::string, std::string> params; // decoded query; the first of repeated keys
    std::map<std::string, std::string, NoCase> headers;
    std::string body;
    std::string remote_addr;
    // Who sent it: the socket's peer, or behind a proxy the last X-Forwarded-For entry.
    std::string client;
    // False for the service's own refresh of an answer it keeps: no client sent that one, so
    // no rate limit counts it.
    bool counted = true;

    bool has_header(const std::string& name) const { return headers.count(name) != 0; }
    std::string get_header_value(const std::string& name) const;
    bool has_param(const std::string& key) const { return params.count(key) != 0; }
    std::string get_param_value(const std::string& key) const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type;

    void set_header(const std::string& name, const std::string& value);
    void set_content(std::string content, const std::string& type);
    void set_redirect(const std::string& location, int code = 302);
};

// Percent-decoding; `plus_is_space` for query strings. Answers false for a broken escape.
bool decode_url(const std::string& text, bool plus_is_space, std::string& out);
// Splits "a=1&b=2" into `params`; false when an escape is broken.
bool parse_query(const std::string& query, std::map<std::string, std::string>& params);

} // namespace vomlar::http
