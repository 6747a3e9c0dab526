-- GET /api/scores?game=tanuki as signed-in players (so each answer also ranks `me`).
local tokens = {}
for line in io.lines(os.getenv("TOKENS_FILE")) do
  tokens[#tokens + 1] = line
end
local n = 0

request = function()
  n = n + 1
  return wrk.format("GET", "/api/scores?game=tanuki", {
    ["Authorization"] = "Bearer " .. tokens[(n % #tokens) + 1],
  })
end
