// Requests an attacker sends over a raw socket, byte for byte, with what the service answers.
// Shared by the hostile-request tests and the benchmark that replays them in a loop.

// A valid request that stores a result of `score`. It follows each request whose framing is
// broken: a service that took part of the broken request for a body, or the body for a request
// of its own, would answer it and store the score.
export function smuggled(token, score) {
  const body = JSON.stringify({ game: 'tanuki', score });
  return `POST /api/scores HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${token}\r\n`
    + `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
}

const head = (token, lines) => 'POST /api/scores HTTP/1.1\r\nHost: x\r\n'
  + `Authorization: Bearer ${token}\r\nContent-Type: application/json\r\n${lines}\r\n`;
const result = (score) => JSON.stringify({ game: 'tanuki', score });
const chunked = (text) => `${text.length.toString(16)}\r\n${text}\r\n0\r\n\r\n`;

// Broken framing: the service answers `status` and closes the connection, so nothing after the
// broken request on that connection is ever read as a request. `after` is what the client sends
// behind it (the smuggled request unless said otherwise).
// [name, status, (token, score) => bytes]
export const FRAMING = [
  ['one header line over the header limit', 431,
    (t) => `GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(17000)}\r\n\r\n`],
  ['many header lines, together over the header limit', 431,
    (t) => 'GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\n'
      + Array.from({ length: 80 }, (_, i) => `X-Line-${i}: ${'b'.repeat(220)}\r\n`).join('') + '\r\n'],
  ['more header lines than allowed, each short', 431,
    (t) => `GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\n${'A: b\r\n'.repeat(150)}\r\n`],
  ['a header that never ends, over the limit', 431,
    (t) => `GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\nX-Endless: ${'c'.repeat(20000)}`],
  ['a request line over the address limit', 414,
    (t) => `GET /api/scores?game=${'q'.repeat(9000)} HTTP/1.1\r\nHost: x\r\n\r\n`],
  ['a declared body over the body limit', 413,
    (t, s) => head(t, 'Content-Length: 20000\r\n') + result(s)],
  ['a chunked body that grows over the body limit', 413,
    (t) => head(t, 'Transfer-Encoding: chunked\r\n') + `2000\r\n${'d'.repeat(0x2000)}\r\n`.repeat(3) + '0\r\n\r\n'],
  ['a Content-Length beyond 64 bits', 400,
    (t, s) => head(t, 'Content-Length: 99999999999999999999999\r\n') + result(s)],
  ['a negative Content-Length', 400,
    (t, s) => head(t, 'Content-Length: -1\r\n') + result(s)],
  ['Content-Length and then Transfer-Encoding: chunked', 400,
    (t, s) => head(t, `Content-Length: ${chunked(result(s)).length}\r\nTransfer-Encoding: chunked\r\n`) + chunked(result(s))],
  ['Transfer-Encoding: chunked and then Content-Length', 400,
    (t, s) => head(t, 'Transfer-Encoding: chunked\r\nContent-Length: 5\r\n') + '0\r\n\r\n'],
  ['two different Content-Length values', 400,
    (t, s) => head(t, `Content-Length: ${result(s).length}\r\nContent-Length: 0\r\n`) + result(s)],
  ['the same Content-Length twice', 400,
    (t, s) => head(t, `Content-Length: ${result(s).length}\r\nContent-Length: ${result(s).length}\r\n`) + result(s)],
  ['a Content-Length list', 400,
    (t, s) => head(t, `Content-Length: ${result(s).length}, ${result(s).length}\r\n`) + result(s)],
  ['Transfer-Encoding: chunked, identity', 400,
    (t, s) => head(t, 'Transfer-Encoding: chunked, identity\r\n') + chunked(result(s))],
  ['Transfer-Encoding: identity, chunked', 400,
    (t, s) => head(t, 'Transfer-Encoding: identity, chunked\r\n') + chunked(result(s))],
  ['Transfer-Encoding: xchunked', 400,
    (t, s) => head(t, 'Transfer-Encoding: xchunked\r\n') + chunked(result(s))],
  ['Transfer-Encoding given twice', 400,
    (t, s) => head(t, 'Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n') + chunked(result(s))],
  ['a space before the colon of Transfer-Encoding', 400,
    (t, s) => head(t, 'Transfer-Encoding : chunked\r\n') + chunked(result(s))],
  ['Transfer-Encoding folded onto a second line', 400,
    (t, s) => head(t, 'Transfer-Encoding:\r\n chunked\r\n') + chunked(result(s))],
  ['a chunk size that overflows 64 bits', 400,
    (t, s) => head(t, 'Transfer-Encoding: chunked\r\n') + `1${'0'.repeat(16)}${result(s).length.toString(16)}\r\n${result(s)}\r\n0\r\n\r\n`],
  ['a chunk size that is not hexadecimal', 400,
    (t, s) => head(t, 'Transfer-Encoding: chunked\r\n') + `zz\r\n${result(s)}\r\n0\r\n\r\n`],
  ['a chunk longer than its size', 400,
    (t, s) => head(t, 'Transfer-Encoding: chunked\r\n') + `4\r\n${result(s)}\r\n0\r\n\r\n`],
  ['lines ending in a bare LF', 400,
    (t) => 'GET /api/scores?game=tanuki HTTP/1.1\nHost: x\n\n'],
  ['one header line ending in a bare LF', 400,
    (t, s) => `POST /api/scores HTTP/1.1\r\nHost: x\nAuthorization: Bearer ${t}\r\nContent-Type: application/json\r\n`
      + `Content-Length: ${result(s).length}\r\n\r\n${result(s)}`],
  ['an ordinary header folded onto a second line', 400,
    (t) => 'GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n\tb\r\n\r\n'],
  ['a NUL byte in a header value', 400,
    (t) => 'GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\nX-Nul: a\0b\r\n\r\n'],
  ['a space inside a header name', 400,
    (t) => 'GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\nX Y: a\r\n\r\n'],
  ['a method that is not a token', 400,
    (t) => 'G@T /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\n\r\n'],
  ['an unknown HTTP version', 400,
    (t) => 'GET /api/scores?game=tanuki HTTP/3.7\r\nHost: x\r\n\r\n'],
  ['a request line without a version', 400,
    (t) => 'GET /api/scores?game=tanuki\r\n\r\n'],
  ['binary garbage', 400,
    (t) => '\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n'],
];

// Readable framing with a request the service refuses: answered with `status`, and the same
// connection then serves the next request. [name, status, (token) => bytes]
export const REQUESTS = [
  ['an absolute-form address', 404,
    () => 'GET http://evil.example/api/scores?game=tanuki HTTP/1.1\r\nHost: evil.example\r\n\r\n'],
  ['an unknown method', 404, () => 'FROB /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\n\r\n'],
  ['invalid UTF-8 in the path', 404, () => 'GET /api/scores%FF%FE?game=tanuki HTTP/1.1\r\nHost: x\r\n\r\n'],
  ['an overlong UTF-8 form in the query', 400, () => 'GET /api/scores?game=tan%C0%AFuki HTTP/1.1\r\nHost: x\r\n\r\n'],
  ['a UTF-16 surrogate in the query', 400, () => 'GET /api/scores?game=%ED%A0%80 HTTP/1.1\r\nHost: x\r\n\r\n'],
  ['a code point above U+10FFFF in the query', 400, () => 'GET /api/scores?game=%F4%90%80%80 HTTP/1.1\r\nHost: x\r\n\r\n'],
  ['a raw byte that is not UTF-8 in the query', 400, () => 'GET /api/scores?game=tan\xffuki HTTP/1.1\r\nHost: x\r\n\r\n'],
  ['a broken percent escape', 400, () => 'GET /api/scores?game=%G1 HTTP/1.1\r\nHost: x\r\n\r\n'],
];

// A chunked request whose token comes only in a trailer field after the body: a proxy in front
// may never see it, so it counts for nothing and the request is answered as one without a token.
export const TRAILER = ['a token sent as a trailer field', 401, (t) => 'POST /api/scores HTTP/1.1\r\nHost: x\r\n'
  + `Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n${chunked(result(4242)).slice(0, -2)}`
  + `Authorization: Bearer ${t}\r\n\r\n`];

// JSON bodies the routes refuse, sent with clean framing. [name, route, status, body as latin1 text]
const nest = (open, close, depth) => open.repeat(depth) + '1' + close.repeat(depth);
export const BODIES = [
  ['invalid UTF-8 in a text field', '/api/playtime', 400, '{"game":"tan\xffuki"}'],
  ['an overlong UTF-8 form in a text field', '/api/dm', 400, '{"to":"{BOB}","text":"\xc0\xaf"}'],
  ['a UTF-16 surrogate written as UTF-8', '/api/dm', 400, '{"to":"{BOB}","text":"\xed\xa0\x80"}'],
  ['a lone surrogate escape', '/api/dm', 400, '{"to":"{BOB}","text":"a\\ud800b"}'],
  ['100,000 opening brackets', '/api/playtime', 413, '{"game":"tanuki","x":' + '['.repeat(100000) + '}'],
  ['arrays nested 5,000 deep within the limit', '/api/scores', 400,
    '{"game":"tanuki","score":1,"x":' + nest('[', ']', 5000) + '}'],
  ['objects nested 2,000 deep within the limit', '/api/scores', 400,
    '{"game":"tanuki","score":1,"x":' + nest('{"a":', '}', 2000) + '}'],
  ['a score of 1e400', '/api/scores', 400, '{"game":"tanuki","score":1e400}'],
  ['a score of -1e400', '/api/scores', 400, '{"game":"tanuki","score":-1e400}'],
  ['a score of 400 nines', '/api/scores', 400, `{"game":"tanuki","score":${'9'.repeat(400)}}`],
  ['a negative score', '/api/scores', 400, '{"game":"tanuki","score":-1}'],
  ['a score of -2^64', '/api/scores', 400, '{"game":"tanuki","score":-18446744073709551616}'],
  ['a score of NaN', '/api/scores', 400, '{"game":"tanuki","score":NaN}'],
  ['a score written as a hexadecimal number', '/api/scores', 400, '{"game":"tanuki","score":0x10}'],
  ['a small score, then a huge one under the same name', '/api/scores', 400, '{"game":"tanuki","score":1,"score":1e30}'],
  ['a huge score, then a small one under the same name', '/api/scores', 400, '{"game":"tanuki","score":1e30,"score":1}'],
  ['a game named twice', '/api/scores', 400, '{"game":"nosuchgame","game":"tanuki","score":5}'],
  ['a repeated name in a nested object', '/api/scores', 400, '{"game":"tanuki","score":5,"x":{"a":1,"a":2}}'],
  ['a message sent to two people at once', '/api/dm', 400, '{"to":"{CAROL}","to":"{BOB}","text":"hi"}'],
  ['a friend request naming two targets', '/api/friends', 400,
    '{"action":"request","target":"{CAROL}","target":"{BOB}"}'],
  ['a hand-off naming its action twice', '/api/handoff', 400, '{"action":"claim","action":"sign","secret":"00"}'],
  ['a hand-off secret with a byte that is not UTF-8', '/api/handoff', 400, '{"action":"claim","secret":"\xfe"}'],
  ['presence naming its room twice', '/api/friends', 400,
    '{"action":"presence","app":"vomlar","game":"tanuki","room":"a","room":"b"}'],
  ['two JSON values in one body', '/api/scores', 400, '{"game":"tanuki","score":5} {"game":"tanuki","score":6}'],
  ['a beat naming its game twice', '/api/playtime', 400, '{"game":"nosuchgame","game":"tanuki"}'],
  ['a beat carrying a number of 1e400', '/api/playtime', 400, '{"game":"tanuki","seconds":1e400}'],
  ['a beat nested too deeply', '/api/playtime', 400, '{"game":"tanuki","x":' + nest('[', ']', 100) + '}'],
];

// Whole numbers the launcher itself may post (it floors any finite number above zero, and zero
// otherwise): those a page reads exactly are stored and read back as the same number. [name, sent, read back]
export const NUMBERS = [
  ['2^53 - 1, the largest a page reads exactly', '9007199254740991', 2 ** 53 - 1],
  ['minus zero', '-0', 0],
  ['1e-400 (rounds to zero)', '1e-400', 0],
];

// Numbers a page could not read back as sent: refused with 400, the field named.
export const UNREADABLE_NUMBERS = [
  ['2^64', '18446744073709551616'],
  ['2^53 + 1 (rounds to 2^53 as a double)', '9007199254740993'],
  ['the largest double', '1.7976931348623157e308'],
  ['a 300-digit whole number', '1' + '0'.repeat(300)],
];
