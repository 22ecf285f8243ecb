// Message trace: a time-stamped summary line per message and, at level 2, a
// hex dump of the frame and every field by name. The text of one message is
// collected and handed to the log in as few pieces as possible (whole lines,
// each piece below the runtime's 4097-character line limit).
#include "capxinternal.h"

#include <algorithm>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <ctime>

using namespace capx;

namespace {

// At most 432 bytes of any field or frame are dumped, so a dump has at most 27 rows. A 1000-byte
// frame shows its first 432 bytes, while its header still reads L(0x3E8, 1000).
constexpr int kStreamShowMax = 432;   // 27 rows of 16
constexpr const char* kDumpSeparator = " - - - - - - - - - - - - - - - - - - - - - - - - - - - - - \n";
constexpr const char* kClosingLine = "-----------------------------------------------------------\n";

// Collects the text of one traced message in a 4000-byte buffer and hands it to emit in pieces,
// each put staying whole within one piece. The destructor flushes, so text still held goes out at
// every return of capxTraceMsgTo.
class TextOut {
public:
    explicit TextOut(const CapxLogSink* sink) : sink_(sink) {}
    ~TextOut() { flush(); }

    void put(const char* text, int n)
    {
        // Flushing before the copy keeps the piece whole. The >= keeps one byte free for the
        // terminator flush writes: with len_ 3990 and n 10, 4000 >= 4000 flushes first.
        if (len_ + n >= int(sizeof buf_))
            flush();
        if (n >= int(sizeof buf_)) {          // never happens with the pieces used here
            n = int(sizeof buf_) - 1;
        }
        std::memcpy(buf_ + len_, text, size_t(n));
        len_ += n;
    }
    void put(const char* text) { put(text, int(std::strlen(text))); }
    // Room for n more characters written straight into the buffer; commit()
    // then takes the count actually written.
    char* reserve(int n)
    {
        // Nothing after this checks the count passed to commit, so the caller must write no more
        // than n characters into the returned space.
        if (len_ + n >= int(sizeof buf_))
            flush();
        return buf_ + len_;
    }
    void commit(int n) { len_ += n; }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        // vsnprintf returns the full formatted length even when it cuts, so the min caps the count
        // at 511, the characters the line actually holds.
        char line[512];
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(line, sizeof line, format, ap);
        va_end(ap);
        put(line, std::min(n, int(sizeof line) - 1));
    }
    void flush()
    {
        // An empty buffer emits nothing, so the destructor after an explicit flush adds no empty
        // piece.
        if (len_ == 0)
            return;
        buf_[len_] = 0;
        emit(sink_, buf_);
        len_ = 0;
    }

private:
    const CapxLogSink* sink_;
    char buf_[4000];
    int len_ = 0;
};

// The character shown beside each byte in the dump. Printable ASCII shows as itself. Carriage
// return and line feed each get their own substitute byte, and every other byte a third, so the
// text column keeps one character per byte and never breaks the row.
char shown(uint8_t b)
{
    if (b >= 0x20 && b <= 0x7E)
        return char(b);
    if (b == 0x0D)
        return char(0xAB);
    if (b == 0x0A)
        return char(0xF1);
    return char(0xF7);
}

int formatStream(const char* name, const void* data, int length, char* text);

void dumpField(TextOut& out, const char* name, const uint8_t* p, int n)
{
    // reserve makes room for the largest dump, formatStream writes straight into the buffer, and
    // the length it returns is committed.
    out.commit(formatStream(name, p, n, out.reserve(CAPX_STREAM_TEXT_MAX)));
}

void intLine(TextOut& out, const char* name, uint64_t v)
{
    // "      %s-%s: %02X(%lu)\n" with an empty prefix, formatted by hand: this
    // runs for every field of every traced message.
    char line[160];
    int n = 0;
    std::memcpy(line, "      -", 7);
    n = 7;
    // The name is cut at 100 characters, which with the 12 fixed characters leaves 48 for the hex
    // and decimal forms; a 64-bit value needs at most 16 and 20 digits.
    size_t nameLen = std::min<size_t>(std::strlen(name), 100);
    std::memcpy(line + n, name, nameLen);
    n += int(nameLen);
    line[n++] = ':';
    line[n++] = ' ';
    n += formatHex2(line + n, v);
    line[n++] = '(';
    n += formatDec(line + n, v);
    line[n++] = ')';
    line[n++] = '\n';
    out.put(line, n);
}

// Prints one line or dump per field descriptor, reading each value at its offset in the decoded
// record rec. Group entries recurse with the entry's base and label their fields as
// entryName.fieldName, cut by snprintf at 95 characters.
void traceFields(TextOut& out, const FieldDesc* f, int count, const uint8_t* rec, const char* entryName)
{
    char nameBuf[96];
    for (int i = 0; i < count; ++i, ++f) {
        const char* name = f->name;
        if (entryName != nullptr) {
            std::snprintf(nameBuf, sizeof nameBuf, "%s.%s", entryName, f->name);
            name = nameBuf;
        }
        const uint8_t* p = rec + f->recOff;
        switch (f->kind) {
        case FieldKind::Int:
            intLine(out, name, loadInt(p, f->recSize));
            break;
        case FieldKind::ShortStr:
        case FieldKind::LongStr:
            dumpField(out, name, p, strFieldLen(f, rec));
            break;
        case FieldKind::Fixed:
            dumpField(out, name, p, boundedLen(p, f->wireSize));
            break;
        case FieldKind::Raw: {
            // The stored length is clamped to cap, so a length field claiming more than the field
            // holds dumps only cap bytes. When the field has a length name, the clamped length is
            // printed first as its own line.
            int n = std::min<int>(int(loadInt(rec + f->lenOff, 2)), f->cap);
            if (f->lenName != nullptr)
                intLine(out, f->lenName, uint64_t(n));
            dumpField(out, name, p, n);
            break;
        }
        case FieldKind::Group: {
            const GroupDesc* g = f->group;
            // The entry count is one byte at countOff, clamped to the group's max. Entry e starts
            // e strides into the field: with stride 12, entry 2 starts at byte 24.
            int n = std::min<int>(rec[g->countOff], g->max);
            for (int e = 0; e < n; ++e)
                traceFields(out, g->fields, g->fieldCount, p + e * g->stride, g->entryName);
            break;
        }
        }
    }
}

// Formats the dump into text, which holds CAPX_STREAM_TEXT_MAX characters;
// returns the length (no terminator is written).
int formatStream(const char* name, const void* data, int length, char* text)
{
    int len = 0;
    // A negative length counts as zero, giving the header alone.
    if (length < 0)
        length = 0;
    // Without a name there is no header line; this is how the whole-frame dump is printed.
    if (name != nullptr)
        len = std::snprintf(text, 200, " [%.160s] L(0x%X, %d)\n", name, unsigned(length), length);
    static const char kHex[] = "0123456789ABCDEF";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // A null data pointer gives no rows, though the header still reports the given length.
    int n = p == nullptr ? 0 : std::min(length, kStreamShowMax);
    // Each row holds 16 three-character hex columns, padded on a short last row so the text column
    // lines up, then two spaces and the shown characters, with an extra space after the eighth
    // only on full rows. 20 bytes give one full row and one with 4 bytes and 12 blank columns; a
    // full row is 68 characters.
    for (int row = 0; row < n; row += 16) {
        int k = std::min(16, n - row);
        for (int i = 0; i < 16; ++i) {
            text[len++] = ' ';
            if (i < k) {
                text[len++] = kHex[p[row + i] >> 4];
                text[len++] = kHex[p[row + i] & 15];
            } else {
                text[len++] = ' ';
                text[len++] = ' ';
            }
        }
        text[len++] = ' ';
        text[len++] = ' ';
        for (int i = 0; i < k; ++i) {
            if (k == 16 && i == 8)
                text[len++] = ' ';
            text[len++] = shown(p[row + i]);
        }
        text[len++] = '\n';
    }
    return len;
}

}  // namespace

// Formats into a local buffer of the full dump size and copies at most outCap-1 characters plus a
// terminator. The return is the count copied, so a cut dump returns outCap-1.
int capxFormatStream(const char* name, const void* data, int length, char* out, int outCap)
{
    if (out == nullptr || outCap <= 0)
        return 0;
    char text[CAPX_STREAM_TEXT_MAX];
    int len = formatStream(name, data, length, text);
    int copy = std::min(len, outCap - 1);
    std::memcpy(out, text, size_t(copy));
    out[copy] = 0;
    return copy;
}

namespace {

// Where one credential lives in a message: its text, the array size, and the record's length field
// when it has one.
struct Credential {
    char* text;
    int cap;
    uint8_t* len;   // the record's length field, or null (NUL-terminated text)
};

// The credential fields of msg; returns how many (at most 2).
int credentialsOf(CapxMsg* m, Credential out[2])
{
    switch (m->msgId) {
    case CAPX_LOGIN:
        out[0] = {m->login.userId, int(sizeof m->login.userId), &m->login.userIdLen};
        out[1] = {m->login.passwd, int(sizeof m->login.passwd), &m->login.passwdLen};
        return 2;
    case CAPX_LOGOUT:
        out[0] = {m->logout.userId, int(sizeof m->logout.userId), &m->logout.userIdLen};
        return 1;
    case CAPX_CHANGE_PASSWD:
        out[0] = {m->changePasswd.userId, int(sizeof m->changePasswd.userId), &m->changePasswd.userIdLen};
        out[1] = {m->changePasswd.passwd, int(sizeof m->changePasswd.passwd), &m->changePasswd.passwdLen};
        return 2;
    case CAPX_CONTROL_AGENT_ADD:
    case CAPX_CONTROL_AGENT_MOD:
        out[0] = {m->controlAgentAdd.passwd, int(sizeof m->controlAgentAdd.passwd), nullptr};
        return 1;
    default:
        return 0;
    }
}

// Fills each credential with c, keeping its length.
int fillCredentials(CapxMsg* m, char c)
{
    Credential cr[2];
    int n = credentialsOf(m, cr);
    for (int i = 0; i < n; ++i) {
        // A set length is used; a missing or zero length falls back to the text up to its first
        // NUL within cap. At most cap-1 characters are filled, so a 16-byte field whose length
        // says 20 gets 15.
        int len = cr[i].len != nullptr && *cr[i].len != 0 ? *cr[i].len : int(strnlen(cr[i].text, size_t(cr[i].cap)));
        len = std::min(len, cr[i].cap - 1);
        std::memset(cr[i].text, c, size_t(len));
    }
    return n;
}

}  // namespace

int capxMaskCredentials(CapxMsg* msg)
{
    return msg == nullptr ? 0 : fillCredentials(msg, '*');
}

int capxMaskCredentialBytes(const CapxMsg* msg, uint8_t* frame, int frameLen)
{
    if (msg == nullptr || frame == nullptr || frameLen <= 0) return 0;
    // The message encoded twice, its credentials filled with two different
    // bytes: the frame positions where the two differ carry credentials,
    // whatever scrambling the encoder applies to them.
    static thread_local CapxMsg a, b;
    // Static per thread: each thread has its own message copies and frames, and they persist
    // between calls.
    static thread_local uint8_t fa[CAPX_MAX_FRAME_LEN], fb[CAPX_MAX_FRAME_LEN];
    a = *msg;
    b = *msg;
    // A message without credential fields leaves the frame untouched and returns 0.
    if (fillCredentials(&a, 'A') == 0) return 0;
    fillCredentials(&b, 'B');
    // The trial encodings report to a sink that discards every line, so they add nothing to the
    // log.
    CapxLogSink quiet{[](void*, const char*) {}, nullptr};
    int na = capxEncodeMsgEx(&a, fa, CAPX_MAX_FRAME_LEN, 0, 0, &quiet);
    int nb = capxEncodeMsgEx(&b, fb, CAPX_MAX_FRAME_LEN, 0, 0, &quiet);
    // Only positions inside both encodings and the caller's frame are compared. An encoding
    // returning 0 or less masks nothing; otherwise the count of masked bytes is returned.
    int n = std::min({na, nb, frameLen});
    int masked = 0;
    for (int i = 0; i < n; ++i) {
        if (fa[i] != fb[i]) {
            frame[i] = '*';
            ++masked;
        }
    }
    return masked;
}

void capxTraceMsgTo(const CapxLogSink* sink, const CapxMsg* msg, const uint8_t* frame, int frameLen, int dir,
                    int txLevel, int rxLevel, int traceTag)
{
    if (msg == nullptr)
        return;
    int id = msg->msgId;
    // Keep-alives and their acknowledgements are never traced, at any level.
    if (id == CAPX_KEEP_ALIVE || id == CAPX_KEEP_ALIVE_ACK)
        return;
    // The transmit level applies to CAPX_DIR_TX and the receive level to any other direction; a
    // level of 0 or below traces nothing.
    int level = dir == CAPX_DIR_TX ? txLevel : rxLevel;
    if (level <= 0)
        return;

    TextOut out(sink);
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    out.printf(" [%4d/%02d/%02d %02d:%02d:%02d] ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
               t.tm_min, t.tm_sec);
    // Header: the tag right-aligned in 5 characters, Tx or Rx, the message name right-aligned in
    // 20, then the id.
    out.printf("%5d %cx %20s(%2d)\n", traceTag, dir == CAPX_DIR_TX ? 'T' : 'R', capxMsgName(id), id);
    // Credentials never reach a trace: a copy of the message and of the
    // frame with those fields masked is what gets printed.
    static thread_local CapxMsg shownMsg;
    static thread_local uint8_t shownFrame[CAPX_MAX_FRAME_LEN];
    // The copy is masked even when no frame is dumped, because the field listing reads shownMsg.
    shownMsg = *msg;
    const bool secret = capxMaskCredentials(&shownMsg) > 0;
    if (level > 1 && frame != nullptr && frameLen > 0) {
        const uint8_t* f = frame;
        if (secret) {
            // When masking is needed, a frame longer than CAPX_MAX_FRAME_LEN is cut to that
            // length, and only that much is dumped.
            const int n = std::min(frameLen, CAPX_MAX_FRAME_LEN);
            std::memcpy(shownFrame, frame, size_t(n));
            capxMaskCredentialBytes(msg, shownFrame, n);
            f = shownFrame;
            frameLen = n;
        }
        dumpField(out, nullptr, f, frameLen);
        out.put(kDumpSeparator);
    }
    // Level 1 prints the header alone; the destructor of out still emits it.
    if (level == 1)
        return;
    const MsgLayout* layout = layoutOf(id);
    // An id without a layout prints an error line, with the id in decimal and in hex, in place of
    // the fields.
    if (layout == nullptr) {
        out.printf("%s] Wrong MsgID(%d.%02X)\n", kModule, id, unsigned(id));
    } else {
        traceFields(out, layout->fields, layout->fieldCount, shownMsg.raw, nullptr);
    }
    out.put(kClosingLine);
}

void capxTraceMsg(const CapxMsg* msg, const uint8_t* frame, int frameLen, int dir, int txLevel, int rxLevel,
                  int traceTag)
{
    capxTraceMsgTo(nullptr, msg, frame, frameLen, dir, txLevel, rxLevel, traceTag);
}
