-- wrk script: alternates "/OVREGISTERSESSION" and "/OVRELEASESESSION".
-- Every registration is a new session (its own host name) of one of the
-- benchmark's users on the next of its objects, so each one writes the
-- store; every registered token is released by a later request of the same
-- thread. Arguments: <objects> <users> [<object>]: with an object, every
-- registration is on that one. Prints the registrations, releases and
-- refusals at the end.
local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  objects = tonumber(args[1]) or 1000
  users = tonumber(args[2]) or 100
  only = args[3]
  counter = id * 7919
  held = {}
  registered, released, refused = 0, 0, 0
end

function request()
  local entry = table.remove(held)
  if entry then
    return wrk.format("GET", "/OVRELEASESESSION?Object=" .. entry[1] .. "&Token=" .. entry[2])
  end
  counter = counter + 1
  local object = only or string.format("/Bench/O%04d", counter % objects)
  local user = string.format("bench%03d", counter % users)
  return wrk.format("GET", "/OVREGISTERSESSION?Object=" .. object .. "&User=" .. user ..
                    "&Host=w" .. id .. "-" .. counter)
end

function response(status, headers, body)
  if status ~= 200 or not body:find("<Result>true</Result>", 1, true) then
    refused = refused + 1
    return
  end
  local token = body:match("<Token>(%x+)</Token>")
  if token then
    registered = registered + 1
    table.insert(held, {body:match("permission object ([^<]+)</Message>"), token})
  else
    released = released + 1
  end
end

function done(summary, latency, requests)
  local r, l, f = 0, 0, 0
  for _, thread in ipairs(threads) do
    r = r + thread:get("registered")
    l = l + thread:get("released")
    f = f + thread:get("refused")
  end
  io.write(string.format("script: registered %d released %d refused %d\n", r, l, f))
end
