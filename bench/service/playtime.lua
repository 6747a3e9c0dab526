-- POST /api/playtime beats, spread over the players whose tokens are in $TOKENS_FILE.
local tokens = {}
for line in io.lines(os.getenv("TOKENS_FILE")) do
  tokens[#tokens + 1] = line
end
local games = { "mars", "terra", "mirelund", "tanuki" }
local n = 0

request = function()
  n = n + 1
  local token = tokens[(n % #tokens) + 1]
  local game = games[(n % #games) + 1]
  return wrk.format("POST", "/api/playtime", {
    ["Content-Type"] = "application/json",
    ["Authorization"] = "Bearer " .. token,
  }, '{"game":"' .. game .. '"}')
end
