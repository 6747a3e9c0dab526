#pragma once
// A hint tells one player's pages "something changed for you" and nothing more: the page then
// does at once what its timer would have done. Each is one line of JSON with a `kind`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vomlar::store {
class Connection;
}

namespace vomlar::push {

enum class HintKind { Message, Request, Friends, Presence, Name, Results, Resync, Boards };

struct Hint {
    std::string to; // the player's address, lower case
    std::string body; // one-line JSON
};

using Hints = std::vector<Hint>;

// A message for `to` from `from`: the sender and the first 100 characters of the text.
Hint message_hint(const std::string& to, const std::string& from, const std::string& text);
// Request, friends or presence: something about the player `from` changed for `to`.
Hint hint_from(HintKind kind, const std::string& to, const std::string& from);
// Name or results: the player's own data changed (their other windows and devices).
Hint own_hint(HintKind kind, const std::string& to);
// To every page of an instance that may have missed hints.
std::string resync_body();
// To no player: the board of `game` may have changed (a result), or every board (no game: a
// name). Every instance hears it and drops the answers it keeps for that board.
Hint boards_hint(std::string_view game = {});
// The game of a boards hint ("" for every board); nothing for any other hint.
std::optional<std::string> changed_board(const Hint& hint);

// Where the store sends the hints its writes raise: once the write has committed (a write that
// failed or rolled back raises none), on the connection that made it.
class HintOutlet {
public:
    virtual ~HintOutlet() = default;
    virtual void committed(store::Connection& connection, const Hints& hints) = 0;
};

} // namespace vomlar::push
