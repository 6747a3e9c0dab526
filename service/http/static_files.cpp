/*
 * Maps URL paths under a prefix to files below one root folder and answers them with a content
 * type chosen by extension. The root is resolved once, when the routes are registered; each
 * request then has its path checked as text, resolved on disk and compared with the root before
 * the file is read. Every refusal is the same 404, so the answer doesn't tell a missing file from
 * a forbidden one.
 */
#include "http/static_files.h"

#include "http/router.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vomlar::http {
namespace fs = std::filesystem;

std::string content_type_for(const std::string& path)
{
    static const std::map<std::string, std::string> types = {
        { ".html", "text/html; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".json", "application/json" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".svg", "image/svg+xml" },
        { ".webp", "image/webp" },
        { ".gif", "image/gif" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".mp4", "video/mp4" },
        { ".webm", "video/webm" },
        { ".txt", "text/plain; charset=utf-8" },
    };
    // The extension is lowered before the lookup, so "Logo.PNG" finds ".png"; the cast to unsigned
    // char is needed because tolower is undefined for negative values.
    auto ext = fs::path(path).extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto found = types.find(ext);
    return found == types.end() ? "application/octet-stream" : found->second;
}

void serve_folder(Router& router, const std::string& prefix, const std::string& root_text)
{
    std::error_code ec;
    auto root = fs::canonical(root_text, ec);
    if (ec)
        throw std::runtime_error("Web root " + root_text + " does not exist");
    auto handler = [root, prefix](const Request& request, Response& response) {
        std::string rest = request.path.size() > prefix.size() ? request.path.substr(prefix.size()) : "/";
        // Refuse anything that could step out of the folder before touching the disk.
        if (rest.find('\0') != std::string::npos || rest.find('\\') != std::string::npos) {
            send_error(response, 404, "Not found.");
            return;
        }
        // relative_path() drops the leading slash; joining an absolute path to the root would
        // replace the root instead of extending it.
        fs::path relative;
        for (const auto& part : fs::path(rest).relative_path()) {
            if (part == ".." || part == ".") {
                send_error(response, 404, "Not found.");
                return;
            }
            relative /= part;
        }
        std::error_code error;
        auto target = fs::weakly_canonical(root / relative, error);
        if (!error && fs::is_directory(target, error))
            target /= "index.html";
        // Resolved again because the index.html just appended may itself be a symlink, and the
        // check below must see where it ends.
        target = fs::weakly_canonical(target, error);
        // Compares whole path components: with root /srv/web, /srv/web/a.css matches to the root's
        // end, while /srv/web2/a.css stops at "web2" and is refused.
        auto [root_end, unused] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
        (void)unused;
        if (error || root_end != root.end() || !fs::is_regular_file(target, error)) {
            send_error(response, 404, "Not found.");
            return;
        }
        std::ifstream in(target, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        response.set_header("Cache-Control", "no-cache");
        response.set_content(content.str(), content_type_for(target.string()));
    };
    // Without the trailing slash the page's relative addresses would miss the folder.
    router.plain_get(prefix, [prefix](const Request& request, Response& response) {
        // The query is kept: /app?x=1 goes to /app/?x=1.
        auto query = request.target.find('?');
        response.set_redirect(prefix + "/" + (query == std::string::npos ? "" : request.target.substr(query)), 302);
    });
    router.plain_get_below(prefix + "/", handler);
}

} // namespace vomlar::http
