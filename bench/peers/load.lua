-- wrk script shared by every HTTP load of bench/run.
--
--   wrk -s load.lua URL -- [rotate N] [header "Name: value"]...
--
-- rotate N: each request carries X-Real-IP from a pool of N addresses per
--   thread (10.<thread>.x.y), so a server behind a trusted proxy sees many
--   clients and its per-address limiter admits the load.
-- header: a fixed header sent with every request (for example an API key).
-- When the run ends, one line "BENCH {json}" sums the run for bench/run:
-- requests, seconds, requests per second, p50, p99 and maximum latency in
-- microseconds, answers outside 2xx and 3xx, and socket errors.

local started = 0
local counter = 0

function setup(thread)
  thread:set("id", started)
  started = started + 1
end

local pool = 0
local fixed = nil

function init(args)
  local i = 1
  while i <= #args do
    if args[i] == "rotate" then
      pool = tonumber(args[i + 1])
      i = i + 2
    elseif args[i] == "header" then
      local name, value = args[i + 1]:match("^([^:]+):%s*(.*)$")
      wrk.headers[name] = value
      i = i + 2
    else
      error("load.lua: unknown argument " .. args[i])
    end
  end
  if pool == 0 then
    fixed = wrk.format()
  end
end

function request()
  if fixed then
    return fixed
  end
  local n = counter % pool
  counter = counter + 1
  wrk.headers["X-Real-IP"] = string.format("10.%d.%d.%d", id % 256, math.floor(n / 256) % 256, n % 256)
  return wrk.format()
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format(
    'BENCH {"requests":%d,"seconds":%.3f,"rps":%.1f,"p50_us":%d,"p99_us":%d,"max_us":%d,'
      .. '"non2xx":%d,"socket_errors":%d}\n',
    summary.requests, seconds, summary.requests / seconds, latency:percentile(50), latency:percentile(99),
    latency.max, e.status, e.connect + e.read + e.write + e.timeout))
end
