// capxluagen: writes the Wireshark/tshark Lua dissector of the agent protocol
// from the coder's own message tables, so the dissector cannot drift from the
// coder. The tables become Lua data; the dissecting code beside them is fixed.
//   capxluagen OUTPUT.lua
// Exit status 0, or 1 with the reason on standard error when the file cannot
// be written.
#include "capxlayout.h"
#include "capxmsgcoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace capx;

namespace {

// How the coder's text form shows a string field of message id once its
// credentials are masked: "rep:C" when each byte becomes the character C, a
// Lua format of the length (e.g. "***(%d)"), or "" when the field is shown
// as it is. Found by asking the coder, so the dissector masks
// exactly what the coder masks.
std::string maskFormat(int id, const char* field)
{
    static CapxMsg msg;
    static char text[CAPX_TEXT_MAX];
    const std::string in = std::string(capxMsgName(id)) + " " + field + "=\"abcde\"";
    char err[128];
    // As every printer of the text form does (capxdump --text among them).
    if (capxMsgFromText(in.c_str(), &msg, err, sizeof err) != 0) return "";
    capxMaskCredentials(&msg);
    if (capxMsgToText(&msg, text, sizeof text) < 0) return "";
    const std::string t(text);
    const std::string key = std::string(" ") + field + "=";
    const size_t at = t.find(key);
    if (at == std::string::npos) return "";
    size_t end = at + key.size();
    // The value: a quoted string (with its escapes) or a token, and what
    // directly follows a closing quote up to the next blank.
    if (end < t.size() && t[end] == '"') {
        ++end;
        while (end < t.size() && t[end] != '"') end += t[end] == '\\' ? 2 : 1;
        ++end;
    }
    while (end < t.size() && t[end] != ' ') ++end;
    const std::string value = t.substr(at + key.size(), end - at - key.size());
    if (value == "\"abcde\"") return "";
    // One mask character per byte: "rep:<character>".
    if (value.size() == 7 && value.front() == '"' && value.back() == '"' &&
        value.find_first_not_of(value[1], 1) == 6 && value[1] != '"' && value[1] != '\\')
        return std::string("rep:") + value[1];
    std::string fmt;
    bool lenDone = false;
    for (char c : value) {
        if (c == '%') fmt += "%%";
        else if (c == '5' && !lenDone) { fmt += "%d"; lenDone = true; }
        else if (c == '"' || c == '\\') { fmt += '\\'; fmt += c; }
        else fmt += c;
    }
    return fmt;
}

void collect(void* ctx, const char* text)
{
    *static_cast<std::string*>(ctx) += text;
}

// Whether the coder's message trace hides the value of a string field of
// message id (then the dissector's tree hides it too).
bool traceHides(int id, const char* field)
{
    static CapxMsg msg;
    const std::string in = std::string(capxMsgName(id)) + " " + field + "=\"qzxjv\"";
    char err[128];
    if (capxMsgFromText(in.c_str(), &msg, err, sizeof err) != 0) return false;
    std::string out;
    const CapxLogSink sink{collect, &out};
    capxTraceMsgTo(&sink, &msg, nullptr, 0, CAPX_DIR_TX, 2, 2, 0);
    return !out.empty() && out.find("qzxjv") == std::string::npos;
}

int g_id = 0;   // the message whose fields are being written

// Lua of a string field's masking: secret, the text form's format of a
// masked value (nil: shown as it is); hidden, whether the tree hides it.
std::string secretLua(const FieldDesc& f)
{
    const std::string m = maskFormat(g_id, f.name);
    const bool hidden = !m.empty() || traceHides(g_id, f.name);
    return (m.empty() ? std::string("nil") : "\"" + m + "\"") + ", hidden=" + (hidden ? "true" : "false");
}

void fieldsLua(std::string& out, const FieldDesc* f, int count, const FieldDesc* all, int allCount, int indent);

std::string countFieldName(const FieldDesc* all, int allCount, uint16_t countOff)
{
    for (int i = 0; i < allCount; ++i)
        if (all[i].kind == FieldKind::Int && all[i].recOff == countOff) return all[i].name;
    return "";
}

void fieldLua(std::string& out, const FieldDesc& f, const FieldDesc* all, int allCount, int indent)
{
    const std::string pad(size_t(indent), ' ');
    char buf[256];
    switch (f.kind) {
    case FieldKind::Int: {
        // A field that counts a repeated group shows the count the coder keeps.
        int cmax = 0;
        for (int i = 0; i < allCount; ++i)
            if (all[i].kind == FieldKind::Group && all[i].group->countOff == f.recOff) cmax = all[i].group->max;
        std::snprintf(buf, sizeof buf, "%s{name=\"%s\", kind=\"int\", size=%d%s},\n", pad.c_str(), f.name,
                      f.wireSize, cmax ? (", countmax=" + std::to_string(cmax)).c_str() : "");
        out += buf;
        break;
    }
    case FieldKind::ShortStr:
    case FieldKind::LongStr:
        std::snprintf(buf, sizeof buf, "%s{name=\"%s\", kind=\"str\", lensize=%d, cap=%d, counted=%s, secret=%s},\n",
                      pad.c_str(), f.name, f.kind == FieldKind::ShortStr ? 1 : 2, f.cap,
                      f.kind == FieldKind::ShortStr && f.lenOff != 0 ? "true" : "false", secretLua(f).c_str());
        out += buf;
        break;
    case FieldKind::Fixed:
        std::snprintf(buf, sizeof buf, "%s{name=\"%s\", kind=\"fixed\", size=%d, secret=%s},\n", pad.c_str(), f.name,
                      f.wireSize, secretLua(f).c_str());
        out += buf;
        break;
    case FieldKind::Raw:
        std::snprintf(buf, sizeof buf, "%s{name=\"%s\", kind=\"raw\", cap=%d, lenname=%s%s%s},\n", pad.c_str(),
                      f.name, f.cap, f.lenName ? "\"" : "", f.lenName ? f.lenName : "nil", f.lenName ? "\"" : "");
        out += buf;
        break;
    case FieldKind::Group: {
        const GroupDesc* g = f.group;
        std::snprintf(buf, sizeof buf, "%s{name=\"%s\", kind=\"group\", count=\"%s\", max=%d, fields={\n", pad.c_str(),
                      g->textName, countFieldName(all, allCount, g->countOff).c_str(), g->max);
        out += buf;
        fieldsLua(out, g->fields, g->fieldCount, g->fields, g->fieldCount, indent + 2);
        out += pad + "}},\n";
        break;
    }
    }
}

void fieldsLua(std::string& out, const FieldDesc* f, int count, const FieldDesc* all, int allCount, int indent)
{
    for (int i = 0; i < count; ++i) {
        // The id byte is the frame's own; every layout starts with it.
        if (f[i].kind == FieldKind::Int && f[i].recOff == 0 && std::strcmp(f[i].name, "msgId") == 0) continue;
        fieldLua(out, f[i], all, allCount, indent);
    }
}

// The dissecting code: reassembly over TCP, link key and DATA adjustment
// removal, fields by the tables above, and the coder's one-line text form.
const char* kEngine = R"LUA(
local capx = Proto("capx", "Quillon agent protocol")

-- Id names as shown in the tree: the catalogue and the link probe's id.
local idnames = {[254] = "link probe"}
for id, n in pairs(names) do idnames[id] = n end

local pf = {
  len = ProtoField.uint16("capx.len", "Length"),
  id = ProtoField.uint8("capx.id", "Message id", base.DEC, idnames),
  name = ProtoField.string("capx.name", "Message"),
  text = ProtoField.string("capx.text", "Text form"),
  probe = ProtoField.none("capx.probe", "Link probe"),
  key = ProtoField.uint8("capx.key", "Link key removed"),
  adjust = ProtoField.uint8("capx.data_adjust", "DATA adjustment removed"),
  masked = ProtoField.uint16("capx.masked_length", "Masked credential length"),
}
local fieldpf = {}   -- [msg id][field path] = ProtoField

local function register(id, prefix, fields, pathprefix)
  for _, f in ipairs(fields) do
    local abbr = prefix .. "." .. f.name
    local path = pathprefix .. f.name
    if f.kind == "int" then
      local ctor = ({ProtoField.uint8, ProtoField.uint16, nil, ProtoField.uint32})[f.size]
      fieldpf[id][path] = ctor(abbr, f.name, base.DEC)
    elseif f.kind == "str" or f.kind == "fixed" then
      fieldpf[id][path] = ProtoField.string(abbr, f.name)
    elseif f.kind == "raw" then
      fieldpf[id][path] = ProtoField.bytes(abbr, f.name)
      if f.lenname then
        fieldpf[id][pathprefix .. f.lenname] = ProtoField.uint16(prefix .. "." .. f.lenname, f.lenname, base.DEC)
      end
    elseif f.kind == "group" then
      fieldpf[id][path] = ProtoField.none(abbr, f.name)
      register(id, abbr, f.fields, path .. ".")
    end
  end
end

for id, fields in pairs(layouts) do
  fieldpf[id] = {}
  register(id, "capx." .. string.lower(names[id]), fields, "")
end
do
  local all = {}
  for _, p in pairs(pf) do all[#all + 1] = p end
  for _, t in pairs(fieldpf) do
    for _, p in pairs(t) do all[#all + 1] = p end
  end
  capx.fields = all
end

local e_long = ProtoExpert.new("capx.too_long", "Frame length above 4096: the desk program closes the link",
                               expert.group.MALFORMED, expert.severity.WARN)
local e_short = ProtoExpert.new("capx.truncated", "Body ends before this field",
                                expert.group.MALFORMED, expert.severity.NOTE)
local e_noid = ProtoExpert.new("capx.no_layout", "Message id without a layout",
                               expert.group.UNDECODED, expert.severity.WARN)
capx.experts = {e_long, e_short, e_noid}

capx.prefs.ports = Pref.range("TCP ports", "33210-33300", "Server link ports (33210 + 5 x system type)", 65535)

local f_stream = Field.new("tcp.stream")

-- Per TCP connection: the link key in force (0 until a LOGIN_ACK with
-- result 0 gives one). Per packet: the key each of its frames was read with,
-- kept from the first pass so later passes in any order agree.
local conv_key = {}
local frame_keys = {}
local pdu_index = 0

function capx.init()
  conv_key = {}
  frame_keys = {}
end

-- The coder's quoting of text and bytes.
local function quote(s)
  local o = {'"'}
  for i = 1, #s do
    local b = s:byte(i)
    if b == 92 then o[#o + 1] = "\\\\"
    elseif b == 34 then o[#o + 1] = '\\"'
    elseif b == 10 then o[#o + 1] = "\\n"
    elseif b == 13 then o[#o + 1] = "\\r"
    elseif b == 9 then o[#o + 1] = "\\t"
    elseif b >= 32 and b <= 126 then o[#o + 1] = string.char(b)
    else o[#o + 1] = string.format("\\x%02X", b) end
  end
  o[#o + 1] = '"'
  return table.concat(o)
end


-- Reads the fields of one layout from t between pos and stop (frame offsets).
-- r: {pos, stop, done}; vals: decoded integers by name; text: the text form.
-- A credential in the text form, masked as the coder masks it.
local function masked_text(secret, s)
  if secret == nil then return quote(s) end
  if secret:sub(1, 4) == "rep:" then return quote(string.rep(secret:sub(5, 5), #s)) end
  return string.format(secret, #s)
end

local function read_fields(id, t, tree, fields, r, text, tprefix, pathprefix, vals)
  for _, f in ipairs(fields) do
    local pfx = fieldpf[id][pathprefix .. f.name]
    local function has(n)
      if r.done or n > r.stop - r.pos then
        if not r.done then tree:add_proto_expert_info(e_short, "Body ends before " .. f.name) end
        r.done = true
      end
      return not r.done
    end
    if f.kind == "int" then
      local v = 0
      if has(f.size) then
        v = t(r.pos, f.size):uint()
        tree:add(pfx, t(r.pos, f.size))
        r.pos = r.pos + f.size
      end
      vals[f.name] = v
      if f.countmax and v > f.countmax then v = f.countmax end
      text[#text + 1] = tprefix .. f.name .. "=" .. string.format("%d", v)
    elseif f.kind == "str" then
      local s = ""
      if has(f.lensize) then
        local n = t(r.pos, f.lensize):uint()
        local avail = math.max(0, r.stop - r.pos - f.lensize)
        local k = math.min(n, avail, f.cap)
        if k > 0 then s = t(r.pos + f.lensize, k):raw() end
        if not f.counted then
          local nul = s:find("\0", 1, true)
          if nul then s = s:sub(1, nul - 1) end
        end
        local shown = math.min(n, avail)
        local item
        if f.hidden then
          item = tree:add(pfx, t(r.pos, f.lensize + shown), string.rep("*", #s))
          item:append_text(" (masked)")
          tree:add(pf.masked, t(r.pos, f.lensize), #s)
        else
          item = tree:add(pfx, t(r.pos, f.lensize + shown), s)
        end
        if n > avail then
          item:add_proto_expert_info(e_short, "String runs past the body")
        end
        r.pos = r.pos + f.lensize + n
        if n > avail then r.done = true end
      end
      text[#text + 1] = tprefix .. f.name .. "=" .. masked_text(f.secret, s)
    elseif f.kind == "fixed" then
      local s = ""
      if has(f.size) then
        s = t(r.pos, f.size):raw()
        local nul = s:find("\0", 1, true)
        if nul then s = s:sub(1, nul - 1) end
        if f.hidden then tree:add(pfx, t(r.pos, f.size), string.rep("*", #s))
        else tree:add(pfx, t(r.pos, f.size), s) end
        r.pos = r.pos + f.size
      end
      text[#text + 1] = tprefix .. f.name .. "=" .. masked_text(f.secret, s)
    elseif f.kind == "raw" then
      local s = ""
      if has(2) then
        local n = t(r.pos, 2):uint()
        local avail = math.max(0, r.stop - r.pos - 2)
        local k = math.min(n, avail, f.cap)
        if f.lenname then tree:add(fieldpf[id][pathprefix .. f.lenname], t(r.pos, 2)) end
        if k > 0 then
          s = t(r.pos + 2, k):raw()
          local item = tree:add(pfx, t(r.pos + 2, math.min(n, avail)))
          item:append_text(" " .. quote(s))
        end
        r.pos = r.pos + 2 + n
        if n > avail then r.done = true end
      end
      text[#text + 1] = tprefix .. f.name .. "=" .. quote(s)
    elseif f.kind == "group" then
      local n = math.min(vals[f.count] or 0, f.max)
      for e = 0, n - 1 do
        local sub = tree:add(pfx, t(math.min(r.pos, r.stop), 0))
        sub:set_text(string.format("%s[%d]", f.name, e))
        local start = r.pos
        read_fields(id, t, sub, f.fields, r, text, string.format("%s%s[%d].", tprefix, f.name, e),
                    pathprefix .. f.name .. ".", {})
        if r.pos > start and start < r.stop then sub:set_len(math.min(r.pos, r.stop) - start) end
      end
    end
  end
end

local function dissect_frame(tvb, pinfo, tree)
  pdu_index = pdu_index + 1
  local L = tvb(0, 2):uint()
  local root = tree:add(capx, tvb(0, math.min(tvb:len(), L + 2)))
  root:add(pf.len, tvb(0, 2))
  if L > 4096 then root:add_proto_expert_info(e_long) end
  if L == 0 then
    root:append_text(": empty frame")
    return
  end
  local id = tvb(2, 1):uint()
  root:add(pf.id, tvb(2, 1))

  local sf = f_stream()
  local sid = sf and sf.value or 0
  frame_keys[pinfo.number] = frame_keys[pinfo.number] or {}
  local key = frame_keys[pinfo.number][pdu_index]
  if key == nil then
    key = conv_key[sid] or 0
    frame_keys[pinfo.number][pdu_index] = key
  end

  if L == 1 and id == 254 then
    root:add(pf.probe, tvb(0, 3))
    root:append_text(": link probe")
    root:add(pf.text, "UNKNOWN(254)"):set_generated()
    pinfo.cols.info:append(" link probe")
    return
  end

  local name = names[id] or "UNKNOWN"
  root:append_text(": " .. name)
  root:add(pf.name, name):set_generated()
  pinfo.cols.info:append(" " .. name)

  -- Undo the link key (not on LOGIN and LOGIN_ACK, nor on frames of L <= 3)
  -- and the DATA adjustment, on a copy of the frame.
  local t = tvb
  local avail = math.min(tvb:len(), L + 2)
  local keyed = key ~= 0 and L > 3 and id ~= 9 and id ~= 10
  if keyed or id == 6 then
    local ba = tvb(0, avail):bytes()
    if keyed then
      for i = 3, avail - 1 do ba:set_index(i, (ba:get_index(i) + key) % 256) end
      root:add(pf.key, key):set_generated()
    end
    if id == 6 then
      local v = (math.floor(L / 10) + L % 10) % 256
      for i = 3, math.min(L - 1, avail - 1) do ba:set_index(i, (ba:get_index(i) - v) % 256) end
      root:add(pf.adjust, v):set_generated()
    end
    t = ba:tvb("Unscrambled frame")
  end

  local layout = layouts[id]
  local text = {}
  if id > 51 then
    text = {"UNKNOWN(" .. id .. ")"}
  else
    text = {name}
  end
  if layout == nil then
    root:add_proto_expert_info(e_noid)
  else
    local vals = {}
    local r = {pos = 3, stop = avail, done = false}
    read_fields(id, t, root, layout, r, text, "", "", vals)
    -- A LOGIN_ACK that accepts the login sets the key for what follows.
    if id == 10 and not pinfo.visited and vals["result"] == 0 and vals["eValue"] ~= nil then
      conv_key[sid] = vals["eValue"]
    end
  end
  root:add(pf.text, table.concat(text, " ")):set_generated()
end

local function frame_len(tvb, pinfo, offset)
  return tvb(offset, 2):uint() + 2
end

function capx.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "CAPX"
  pinfo.cols.info:clear()
  pdu_index = 0
  dissect_tcp_pdus(tvb, tree, 2, frame_len, dissect_frame, true)
  return tvb:len()
end

local registered = nil
function capx.prefs_changed()
  local tcp = DissectorTable.get("tcp.port")
  if registered then tcp:remove(registered, capx) end
  registered = capx.prefs.ports
  tcp:add(registered, capx)
end
DissectorTable.get("tcp.port"):add(capx.prefs.ports, capx)
registered = capx.prefs.ports
)LUA";

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: capxluagen OUTPUT.lua\n");
        return 2;
    }
    std::string out =
        "-- Wireshark/tshark dissector of the Quillon agent protocol (\"capx\").\n"
        "-- Generated by capxluagen from the protocol coder's message tables: do not edit.\n"
        "-- Frames are 2-byte big-endian length, message id, fields. The link key is\n"
        "-- taken from the capture's LOGIN_ACK and removed; the 3-byte link probe\n"
        "-- 00 01 FE is named; credential fields are masked wherever the coder's text\n"
        "-- form masks them.\n"
        "-- Other ports: tshark -d tcp.port==N,capx\n\n";
    out += "local names = {\n";
    for (int id = 0; id <= CAPX_MSG_ID_LAST; ++id)
        out += "  [" + std::to_string(id) + "] = \"" + capxMsgName(id) + "\",\n";
    out += "}\n\nlocal layouts = {\n";
    for (int id = 0; id <= CAPX_MSG_ID_LAST; ++id) {
        const MsgLayout* l = layoutOf(id);
        if (l == nullptr) continue;
        g_id = id;
        out += "  [" + std::to_string(id) + "] = { -- " + capxMsgName(id) + "\n";
        fieldsLua(out, l->fields, l->fieldCount, l->fields, l->fieldCount, 4);
        out += "  },\n";
    }
    out += "}\n";
    out += kEngine;

    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "capxluagen: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        return 1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "capxluagen: cannot write %s: %s\n", argv[1], std::strerror(errno));
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
