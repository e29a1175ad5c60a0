-- bench/soak/soak.lua: the wrk request mix of the soak run: SOAP data requests, the console page
-- and its style sheet, and a query-string request, in turn. SOAK_PASSWORD is the demo password.
local password = os.getenv("SOAK_PASSWORD") or ""
local envelope = '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=' ..
  '"http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>'
local credentials = "<userid>sysadmin</userid><password>" .. password .. "</password>"
local requests = {}

function init(args)
  local soap = { ["Content-Type"] = "text/xml" }
  requests = {
    wrk.format("POST", "/soap/", soap, string.format(envelope,
      "<CT_Get>" .. credentials .. "<object>Demo_CPU</object><target>demo1:DM</target></CT_Get>")),
    wrk.format("GET", "/soap/kshhsoap.htm"),
    wrk.format("POST", "/soap/", soap, string.format(envelope,
      "<CT_Get>" .. credentials .. "<object>Demo_Disk</object></CT_Get>")),
    wrk.format("GET", "/soap/ksh.css"),
    wrk.format("GET", "/soap/?action=start&userid=sysadmin&password=" .. password ..
      "&object=Demo_CPU&target=demo1:DM"),
  }
end

local next_request = 0
function request()
  next_request = next_request % #requests + 1
  return requests[next_request]
end
