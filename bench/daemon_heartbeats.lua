-- wrk script: "/OVSESSIONHEARTBEAT" with the tokens of a file (one a line),
-- each thread going through them from its own starting point. Argument:
-- <token file>. Prints the heartbeats that did not answer True.
local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  tokens = {}
  for line in io.lines(args[1]) do
    if #line > 0 then table.insert(tokens, line) end
  end
  next_token = id * 7919
  missed = 0
end

function request()
  next_token = next_token + 1
  return wrk.format("GET", "/OVSESSIONHEARTBEAT?Token=" .. tokens[next_token % #tokens + 1])
end

function response(status, headers, body)
  if status ~= 200 or not body:find("<Result>true</Result>", 1, true) then missed = missed + 1 end
end

function done(summary, latency, requests)
  local m = 0
  for _, thread in ipairs(threads) do m = m + thread:get("missed") end
  io.write(string.format("script: heartbeats not answered True %d\n", m))
end
