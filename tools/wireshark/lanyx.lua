-- Lanyx service-center protocol for Wireshark and tshark.
--
--   tshark -X lua_script:tools/wireshark/lanyx.lua -r capture.pcapng -Y lanyx -V
--   or copy this file into ~/.local/lib/wireshark/plugins/
--
-- Every UDP datagram that is a well-formed packet (20-byte header, magic 0x3685, body length
-- matching, body under 5120 bytes) is taken, on any port: the marketplace's ports are chosen at
-- run time. Bodies are shown field by field when they travel plain, as they do in practice.

local lanyx = Proto("lanyx", "Lanyx service center")

local names = {
    [0x0101] = "new message push", [0x0102] = "new message ack",
    [0x0103] = "new case push", [0x0104] = "new case ack",
    [0x0105] = "case status push", [0x0106] = "case status ack",
    [0x0107] = "forced logout push", [0x0108] = "forced logout ack",
    [0x0109] = "worker change push", [0x010A] = "worker change ack",
    [0x010B] = "trade tips push", [0x010C] = "trade tips ack",
    [0x0202] = "echo request", [0x0203] = "echo reply",
    [0x0204] = "send message request", [0x0205] = "send message reply",
    [0x0206] = "heartbeat request", [0x0207] = "heartbeat reply",
    [0x0208] = "logout request", [0x0209] = "logout reply",
}

local f = lanyx.fields
f.magic = ProtoField.uint16("lanyx.magic", "Magic", base.HEX)
f.version = ProtoField.uint16("lanyx.version", "Version", base.HEX)
f.seq = ProtoField.uint32("lanyx.seq", "Sequence", base.DEC)
f.cmd = ProtoField.uint16("lanyx.cmd", "Command", base.HEX, names)
f.name = ProtoField.string("lanyx.name", "Command name")
f.request_cmd = ProtoField.uint16("lanyx.request_cmd", "Answers request", base.HEX, names)
f.boss = ProtoField.uint32("lanyx.boss", "Boss id", base.DEC)
f.worker = ProtoField.uint16("lanyx.worker", "Worker id", base.DEC)
f.body_length = ProtoField.uint32("lanyx.body_length", "Body length", base.DEC)
f.body = ProtoField.bytes("lanyx.body", "Body")
f.response_in = ProtoField.framenum("lanyx.response_in", "Reply in", base.NONE, frametype.RESPONSE)
f.request_in = ProtoField.framenum("lanyx.request_in", "Request in", base.NONE, frametype.REQUEST)

-- Body layouts: {key, kind}; u8/u16/u32 numbers, buf32/txt32 a 4-byte length then the bytes
-- (UTF-8 text), count:<key> bytes counted by an earlier field.
local ack = { { "dwClientUTCTime", "u32" } }
local layouts = {
    [0x0101] = { { "dwCustomerId", "u32" }, { "dwCaseId", "u32" }, { "dwNewMsgId", "u32" }, { "strMsgContent", "buf32" } },
    [0x0103] = { { "dwCustomerId", "u32" }, { "dwCaseId", "u32" }, { "wCreateBy", "u16" }, { "dwCreateTime", "u32" },
                 { "strCaseTitle", "buf32" }, { "strNickName", "buf32" } },
    [0x0105] = { { "dwCustomerId", "u32" }, { "dwCaseId", "u32" }, { "wOldStat", "u16" }, { "wNewStat", "u16" },
                 { "wSwitchSrcId", "u16" }, { "wSwitchDestId", "u16" } },
    [0x0107] = { { "dwLogoutReson", "u32" } },
    [0x0109] = { { "dwCustomerId", "u32" }, { "dwCaseId", "u32" }, { "wNewStat", "u16" }, { "wOldStat", "u16" },
                 { "wSwitchSrcId", "u16" }, { "wSwitchDestId", "u16" }, { "strCaseTitle", "buf32" } },
    [0x010B] = { { "BZM_cMainType", "u8" }, { "BZM_cSubType", "u8" }, { "BZM_cOpenPageType", "u8" }, { "BZM_cReserved", "u8" },
                 { "BZM_wBrowerWidth", "u16" }, { "BZM_wBrowerHight", "u16" }, { "BZM_wMsgLength", "u16" },
                 { "BZM_wTitleLen", "u16" }, { "BZM_wContentLen", "u16" }, { "BZM_wUrlLen", "u16" },
                 { "BZM_cReserved0", "u8" }, { "BZM_cReserved1", "u8" }, { "BZM_cReserved2", "u8" }, { "BZM_cReserved3", "u8" },
                 { "BZM_byteTitleGbk", "count:BZM_wTitleLen" },
                 { "BZM_cReserved4", "u8" }, { "BZM_cReserved5", "u8" }, { "BZM_cReserved6", "u8" }, { "BZM_cReserved7", "u8" },
                 { "BZM_byteContentGbk", "count:BZM_wContentLen" },
                 { "BZM_cReserved8", "u8" }, { "BZM_cReserved9", "u8" }, { "BZM_cReserved10", "u8" }, { "BZM_cReserved11", "u8" },
                 { "BZM_byteUrlGbk", "count:BZM_wUrlLen" } },
    [0x0102] = ack, [0x0104] = ack, [0x0106] = ack, [0x0108] = ack, [0x010A] = ack, [0x010C] = ack,
    [0x0202] = { { "dwPingTime", "u32" } },
    [0x0203] = { { "dwServerId", "u32" }, { "dwLoginStatus", "u32" }, { "dwLoginIP", "u32" }, { "wLoginPort", "u16" },
                 { "dwPingTime", "u32" } },
    [0x0204] = { { "dwWorkerId", "u32" }, { "dwCaseId", "u32" }, { "wMsgId", "u16" }, { "strMsgData", "txt32" } },
    [0x0205] = { { "cResult", "u8" } },
    [0x0206] = { { "dwClientUTCTime", "u32" } },
    [0x0207] = { { "dwNextHeartBeatSec", "u32" } },
    [0x0208] = { { "dwClientLocalTime", "u32" }, { "dwLogoutReson", "u32" }, { "32byteKEY", "buf32" } },
    [0x0209] = {},
}

-- One field per key, created once: numbers as unsigned, texts as UTF-8 strings, bytes raw.
local keyFields = {}
local function fieldFor(key, kind)
    local id = keyFields[key]
    if id then return id end
    local abbrev = "lanyx." .. key
    if kind == "u8" then id = ProtoField.uint8(abbrev, key, base.DEC)
    elseif kind == "u16" then id = ProtoField.uint16(abbrev, key, base.DEC)
    elseif kind == "u32" then id = ProtoField.uint32(abbrev, key, base.DEC)
    elseif key == "32byteKEY" then id = ProtoField.bytes(abbrev, key)
    else id = ProtoField.string(abbrev, key, base.UNICODE) end
    keyFields[key] = id
    f[key] = id
    return id
end
for _, layout in pairs(layouts) do
    for _, field in ipairs(layout) do fieldFor(field[1], field[2]) end
end

local ef_short = ProtoExpert.new("lanyx.body.short", "Body does not fit the command's layout", expert.group.MALFORMED, expert.severity.WARN)
lanyx.experts = { ef_short }

local function isPacket(tvb)
    local len = tvb:reported_length_remaining()
    if len < 20 or tvb:captured_len() < 20 then return false end
    if tvb(0, 2):uint() ~= 0x3685 then return false end
    local bodyLength = tvb(16, 4):uint()
    return bodyLength == len - 20 and bodyLength < 5120
end

-- Replies after their requests: (command, sequence) -> frame numbers, for the links.
local requests, replies = {}, {}

local function mapped(cmd)
    if bit.rshift(cmd, 8) == 0x02 and bit.band(cmd, 1) == 1 then return cmd - 1 end
    return cmd
end

local function addBody(tree, body, cmd)
    local layout = layouts[cmd]
    if not layout then return end
    local pos, len, values = 0, body:len(), {}
    for _, field in ipairs(layout) do
        local key, kind = field[1], field[2]
        local id = fieldFor(key, kind)
        local width = ({ u8 = 1, u16 = 2, u32 = 4 })[kind]
        if width then
            if pos + width > len then tree:add_proto_expert_info(ef_short); return end
            local range = body(pos, width)
            tree:add(id, range)
            values[key] = range:uint()
            pos = pos + width
        else
            local count
            local start = pos
            if kind == "buf32" or kind == "txt32" then
                if pos + 4 > len then tree:add_proto_expert_info(ef_short); return end
                count = body(pos, 4):uint()
                pos = pos + 4
            else
                count = values[kind:sub(7)] or 0
            end
            if pos + count > len then tree:add_proto_expert_info(ef_short); return end
            if key == "32byteKEY" then
                if count > 0 then tree:add(id, body(pos, count)) end
            elseif count > 0 then
                tree:add(id, body(start, pos - start + count), body(pos, count):string(ENC_UTF_8))
            else
                tree:add(id, body(start, pos - start > 0 and pos - start or 0), "")
            end
            pos = pos + count
        end
    end
end

function lanyx.dissector(tvb, pinfo, root)
    if not isPacket(tvb) then return 0 end
    pinfo.cols.protocol = "LANYX"
    local cmd = tvb(8, 2):uint()
    local seq = tvb(4, 4):uint()
    local name = names[cmd] or string.format("unknown 0x%04X", cmd)
    local tree = root:add(lanyx, tvb(), "Lanyx service center, " .. name)
    tree:add(f.magic, tvb(0, 2))
    tree:add(f.version, tvb(2, 2))
    tree:add(f.seq, tvb(4, 4))
    tree:add(f.cmd, tvb(8, 2))
    tree:add(f.name, tvb(8, 2), name)
    local request = mapped(cmd)
    if request ~= cmd then tree:add(f.request_cmd, tvb(8, 2), request) end
    tree:add(f.boss, tvb(10, 4))
    tree:add(f.worker, tvb(14, 2))
    tree:add(f.body_length, tvb(16, 4))

    local key = request .. ":" .. seq
    if request == cmd and bit.rshift(cmd, 8) == 0x02 then
        if not pinfo.visited and not requests[key] then requests[key] = pinfo.number end
        if replies[key] then tree:add(f.response_in, replies[key]) end
    elseif request ~= cmd then
        if not pinfo.visited and not replies[key] then replies[key] = pinfo.number end
        if requests[key] then tree:add(f.request_in, requests[key]) end
    end

    local bodyLength = tvb(16, 4):uint()
    if bodyLength > 0 then
        local body = tvb(20, bodyLength)
        local bodyTree = tree:add(f.body, body)
        bodyTree:set_text("Body (" .. bodyLength .. " bytes)")
        addBody(bodyTree, body:tvb(), cmd)
    end
    pinfo.cols.info = string.format("%s seq=%u boss=%u worker=%u", name, seq, tvb(10, 4):uint(), tvb(14, 2):uint())
    return tvb:len()
end

function lanyx.init()
    requests, replies = {}, {}
end

-- "Decode As..." can also pin the protocol to a port.
DissectorTable.get("udp.port"):add_for_decode_as(lanyx)

lanyx:register_heuristic("udp", function(tvb, pinfo, root)
    if not isPacket(tvb) then return false end
    lanyx.dissector(tvb, pinfo, root)
    return true
end)
